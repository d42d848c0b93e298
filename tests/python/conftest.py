import os
import pathlib

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
CORPUS = pathlib.Path(os.environ.get("MARLVEN_CORPUS_DIR", REPO.parent / "shared" / "corpus"))

# The test command runs these tests twice: with the plain module, then with
# the module built under AddressSanitizer and UndefinedBehaviorSanitizer
# (preloaded). That second run is many times slower, so the tests that walk
# the corpus take a part of it there (corpus_part), unless CI_FULL=1.
UNDER_ASAN = "asan" in os.environ.get("LD_PRELOAD", "")
CORPUS_PART_ONLY = UNDER_ASAN and os.environ.get("CI_FULL", "") != "1"


def corpus_part(paths):
    """The corpus files a corpus-wide test reads: all of `paths`, or in the
    sanitized run (CORPUS_PART_ONLY) every third file of each folder in name
    order, the first included. Takes and returns paths or relative names."""
    if not CORPUS_PART_ONLY:
        return list(paths)
    folders = {}
    for p in sorted(paths, key=str):
        folders.setdefault(str(pathlib.PurePath(p).parent), []).append(p)
    return sorted((p for group in folders.values() for p in group[::3]), key=str)


@pytest.fixture(scope="session")
def corpus():
    if not CORPUS.is_dir():
        pytest.skip("the shared corpus is not present")
    return CORPUS

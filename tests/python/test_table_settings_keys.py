"""The table settings a user can read about are the ones the parser knows:
the README's table lists every key, and a key or strategy the parser does
not know is still accepted but said so with a RuntimeWarning."""

import pathlib
import re
import warnings

import pytest

import _marlven

ROOT = pathlib.Path(__file__).resolve().parents[2]
BOX = (0.0, 0.0, 612.0, 792.0)


def readme_rows():
    """(key, type, default) of each row of the README's table of settings."""
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    section = text.split("\n#### Table settings\n", 1)[1].split("\n#", 1)[0]
    rows = re.findall(r"^\| `(\w+)` \| (\w+) \| ([^|]+) \|", section, flags=re.M)
    assert rows
    return rows


def parser_keys():
    """The keys table_params.cpp knows, from its two key tables: the
    settings keys, "text_settings", and each text key with "text_"."""
    source = (ROOT / "python" / "table_params.cpp").read_text(encoding="utf-8")

    def table(name):
        body = re.search(name + r"\[\] = \{(.*?)\};", source, flags=re.S).group(1)
        return re.findall(r'"(\w+)"', body)

    return set(table("kSettingsKeys")) | {"text_settings"} | {"text_" + k for k in table("kTextKeys")}


def settings_call(settings):
    """Runs the settings through a table function; the warnings it gives."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert _marlven._extract_tables_from_page_objects({}, BOX, BOX, table_settings=settings) == []
    return [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)]


# A value of each kind the README's type column names.
SAMPLE = {"str": None, "float": 2.5, "count": 2, "flag": True, "list": [], "dict": {}}
STR_SAMPLE = {"vertical_strategy": "text", "horizontal_strategy": "lines_strict", "text_split_at_punctuation": ".,"}


def test_readme_lists_exactly_the_parsers_keys():
    keys = [k for k, _, _ in readme_rows()]
    assert len(keys) == len(set(keys))
    assert set(keys) == parser_keys()
    # Each key, given a value of its listed type, is taken without a warning.
    for key, kind, _ in readme_rows():
        value = STR_SAMPLE.get(key, "rtl") if kind == "str" else SAMPLE[kind]
        assert settings_call({key: value}) == [], key


@pytest.mark.parametrize("settings, expected", [
    ({"vertical_stratgy": "text"}, ["table_settings: unknown key 'vertical_stratgy' is ignored; did you mean "
                                    "'vertical_strategy'?"]),
    ({"text_x_tolerence": 1}, ["table_settings: unknown key 'text_x_tolerence' is ignored; did you mean "
                               "'text_x_tolerance'?"]),
    ({"text_settings": {"keep_blanks": True}}, ["table_settings['text_settings']: unknown key 'keep_blanks' is "
                                                "ignored; did you mean 'keep_blank_chars'?"]),
    ({"probe_policy": "never", "qqq": 1}, ["table_settings: unknown key 'probe_policy' is ignored",
                                           "table_settings: unknown key 'qqq' is ignored"]),
    ({"vertical_strategy": "line"}, ["table_settings['vertical_strategy']: unknown strategy 'line' finds no edges "
                                     "(known: 'lines', 'lines_strict', 'text', 'explicit'); did you mean 'lines'?"]),
    ({"horizontal_strategy": "Text"}, ["table_settings['horizontal_strategy']: unknown strategy 'Text' finds no "
                                       "edges (known: 'lines', 'lines_strict', 'text', 'explicit'); did you mean "
                                       "'text'?"]),
    # Explicit lines of its own direction: the strategy text is not looked at.
    ({"vertical_strategy": "mine", "explicit_vertical_lines": [10, 20]}, []),
    ({"horizontal_strategy": "zzz", "explicit_vertical_lines": [10, 20]},
     ["table_settings['horizontal_strategy']: unknown strategy 'zzz' finds no edges (known: 'lines', "
      "'lines_strict', 'text', 'explicit')"]),
    # "explicit" without lines of its direction finds nothing either.
    ({"vertical_strategy": "explicit", "text_tolerance": 2, "text_layout": None, "text_settings": None},
     ["table_settings['vertical_strategy']: strategy 'explicit' finds no edges without "
      "table_settings['explicit_vertical_lines']"]),
    ({"vertical_strategy": "explicit", "horizontal_strategy": "explicit", "explicit_vertical_lines": [10, 20],
      "explicit_horizontal_lines": []},
     ["table_settings['horizontal_strategy']: strategy 'explicit' finds no edges without "
      "table_settings['explicit_horizontal_lines']"]),
    ({"vertical_strategy": "explicit", "explicit_vertical_lines": [10, 20]}, []),
])
def test_unknown_keys_and_strategies_warn(settings, expected):
    assert settings_call(settings) == expected


def test_unknown_key_changes_nothing_and_warns_from_every_table_call(tmp_path):
    from pdfbuild import text_pages
    doc = _marlven.PDFDocument(text_pages(["a", "b"]))
    settings = {"vertical_stratgy": "text"}
    calls = [
        lambda s: _marlven.extract_tables_from_document(doc, [(BOX, BOX, 0.0, False)] * 2, s),
        lambda s: list(_marlven.extract_tables_stream_from_document(doc, [(BOX, BOX, 0.0, False)] * 2, s)),
        lambda s: _marlven._extract_tables_core(doc, 0, BOX, BOX, table_settings=s),
    ]
    for call in calls:
        with pytest.warns(RuntimeWarning, match="unknown key 'vertical_stratgy'"):
            got = call(settings)
        assert got == call(None)
        # A filter that turns the warning into an error ends the call.
        with warnings.catch_warnings():
            warnings.simplefilter("error", RuntimeWarning)
            with pytest.raises(RuntimeWarning, match="vertical_stratgy"):
                call(settings)

// PythonEntry, the one way threads Python did not start enter it, and the
// Python errors of the borrow flag, against an embedded interpreter. The
// exit hook shuts the gate for the rest of the process, so everything runs
// in order in one test program with its own main.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "binding.hpp"

namespace marlven::py {
namespace {

// Runs `f` on a fresh native thread and waits for it.
template <class F>
void on_native_thread(F&& f) {
  std::thread t(std::forward<F>(f));
  t.join();
}

// The text of the pending RuntimeError, cleared; empty for anything else.
std::string take_runtime_error() {
  if (!PyErr_ExceptionMatches(PyExc_RuntimeError)) return {};
  return take_error_text();
}

TEST(BorrowFlag, ConflictsRaiseRuntimeErrorWithTheirMessages) {
  BorrowFlag flag;
  {
    auto exclusive = flag.acquire();
    ASSERT_TRUE(exclusive);
    EXPECT_FALSE(flag.acquire_shared());
    EXPECT_EQ(take_runtime_error(), "Already mutably borrowed");
    EXPECT_FALSE(flag.acquire());
    EXPECT_EQ(take_runtime_error(), "Already borrowed");
  }
  {
    auto first = flag.acquire_shared();
    auto second = flag.acquire_shared();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(flag.acquire());
    EXPECT_EQ(take_runtime_error(), "Already borrowed");
  }
  EXPECT_FALSE(flag.busy());
  EXPECT_TRUE(flag.acquire());
  EXPECT_FALSE(PyErr_Occurred());
}

TEST(PythonEntry, OpenGateLetsNativeThreadsInWithTheLock) {
  ASSERT_TRUE(lock_held());
  Ref list = Ref::steal(PyList_New(0));
  PyThreadState* main = PyEval_SaveThread();
  EXPECT_FALSE(lock_held());
  bool ran = false;
  on_native_thread([&] {
    EXPECT_FALSE(lock_held());
    EXPECT_TRUE(with_python([&] {
      ran = lock_held() && PyGILState_Check();
      // Nested entry on a thread already inside passes straight through.
      EXPECT_TRUE(with_python([&] { PyList_Append(list.get(), Py_None); }));
    }));
    EXPECT_FALSE(lock_held());
  });
  PyEval_RestoreThread(main);
  EXPECT_TRUE(ran);
  EXPECT_EQ(PyList_GET_SIZE(list.get()), 1);
}

// Must run last: it shuts the gate for good.
TEST(PythonEntry, ExitHookWaitsForThreadsInsideThenKeepsNewOnesOut) {
  std::atomic<bool> inside{false}, hook_called{false}, left{false};
  PyThreadState* main = PyEval_SaveThread();
  std::thread holder([&] {
    PythonEntry entry;
    ASSERT_TRUE(entry);
    inside = true;
    // Python work that releases the lock while the hook is being called.
    Py_BEGIN_ALLOW_THREADS;
    while (!hook_called) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = true;
    Py_END_ALLOW_THREADS;
  });
  while (!inside) std::this_thread::yield();
  PyEval_RestoreThread(main);

  hook_called = true;
  Ref run = Ref::steal(import_attr("atexit", "_run_exitfuncs"));
  ASSERT_TRUE(run);
  ASSERT_TRUE(Ref::steal(PyObject_CallNoArgs(run.get())));
  EXPECT_TRUE(left) << "the hook returned while a thread was inside the gate";
  main = PyEval_SaveThread();
  holder.join();

  bool ran = false;
  on_native_thread([&] { EXPECT_FALSE(with_python([&] { ran = true; })); });
  EXPECT_FALSE(ran);
  PyEval_RestoreThread(main);

  // The thread holding the lock still releases its references.
  PyObject* obj = PyList_New(0);
  Py_INCREF(obj);
  { Ref owned = Ref::steal(obj); }
  EXPECT_EQ(Py_REFCNT(obj), 1);
  Py_DECREF(obj);
  // It also still passes the gate.
  EXPECT_TRUE(with_python([] {}));
}

}  // namespace
}  // namespace marlven::py

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Declared order is run order, and the gate test must come last.
  ::testing::GTEST_FLAG(shuffle) = false;
  Py_InitializeEx(0);
  if (!marlven::py::register_exit_hook()) return 2;
  const int status = RUN_ALL_TESTS();
  return Py_FinalizeEx() < 0 ? 3 : status;
}

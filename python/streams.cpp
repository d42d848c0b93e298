// Binding area: page and table streams.
//
// Asynchronous page streams. extract_pages_async and
// extract_pages_async_from_document start a core page stream and one
// bridge thread, and return an AsyncPageStream for `async for`:
// - __anext__ makes a future on the running event loop and asks the bridge
//   for one page (a call whose future is never awaited still takes its
//   page);
// - the bridge waits for a request, takes the next page without the
//   interpreter lock, then enters Python through the gate for native
//   threads (PythonEntry), wraps the page (ltpage_to_py), queues it in
//   page order and wakes the loop of the oldest pending request with
//   call_soon_threadsafe;
// - on that loop the queued results go to the pending requests, oldest
//   first. A request cancelled meanwhile (asyncio.wait_for's timeout) or
//   left on a closed loop is skipped and its page goes to the next
//   request, or waits for the next __anext__: no page is lost.
// After an error, the end, aclose or the release of the object every
// pending request ends with StopAsyncIteration. A closed loop ends the
// bridge; at a shut gate (the interpreter is ending) the bridge skips its
// Python work and leaks what it holds. The core stream workers never
// touch Python at all.
//
// Warnings: the notices of the pages handed out are merged by cause
// (NoticeDigest) and given once, as the call's warnings, when the
// iteration ends: with the end or the error, attributed to the line that
// asked for it (the __anext__ caller, recorded with each request, as a
// warning from that frame would be: its file, line, module and registry);
// or at aclose, or at the release of a stream left before its end, from
// the frame that does it. A filter that turns one into an error makes
// that error the outcome of the request that ends the iteration.
//
// One thread at a time: an __anext__ from a thread other than the one
// whose request is still pending raises RuntimeError "the stream is being
// iterated by another thread" at once, taking nothing; once no request of
// the first thread is pending, another thread (or loop) may go on.
//
// The table stream, a blocking iterator, is described at its section below.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "api/stream.hpp"
#include "api/table_stream.hpp"
#include "areas.hpp"
#include "document.hpp"
#include "extract.hpp"
#include "font.hpp"
#include "layout.hpp"
#include "params.hpp"
#include "parsers.hpp"
#include "table_params.hpp"
#include "tables.hpp"

namespace marlven::py {

namespace {

// What a posted result is; the loop-side handler takes it as an int.
enum class Outcome : long { Page = 0, Error = 1, End = 2 };

// ---------------------------------------------------------------- asyncio

// asyncio.get_running_loop, looked up once (the module lives as long as
// the process).
PyObject* get_running_loop() {
  static PyObject* fn = import_attr("asyncio", "get_running_loop");
  if (!fn) {
    // A failed lookup is retried on the next call.
    fn = import_attr("asyncio", "get_running_loop");
    if (!fn) return nullptr;
  }
  return PyObject_CallNoArgs(fn);
}

// A new future of the running loop; `loop_out` receives the loop.
Ref new_future(Ref& loop_out) {
  loop_out = Ref::steal(get_running_loop());
  if (!loop_out) return Ref();
  return Ref::steal(PyObject_CallMethod(loop_out.get(), "create_future", nullptr));
}

Ref stop_async_iteration() { return Ref::steal(PyObject_CallNoArgs(PyExc_StopAsyncIteration)); }

// Settles `fut` with `value` (a result, or for Error and End an exception
// instance) unless it is done already (cancelled). Call on the future's
// loop thread. False with an exception set on failure.
bool settle(PyObject* fut, Outcome outcome, PyObject* value) {
  Ref done = Ref::steal(PyObject_CallMethod(fut, "done", nullptr));
  if (!done) return false;
  const int is_done = PyObject_IsTrue(done.get());
  if (is_done < 0) return false;
  if (is_done) return true;
  const char* method = outcome == Outcome::Page ? "set_result" : "set_exception";
  return static_cast<bool>(Ref::steal(PyObject_CallMethod(fut, method, "O", value)));
}

// _settle(fut, outcome, value): settle() for call_soon_threadsafe.
PyObject* py_settle(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 3) return raise(PyExc_TypeError, "_settle expects 3 arguments");
  const long outcome = PyLong_AsLong(args[1]);
  if (outcome == -1 && PyErr_Occurred()) return nullptr;
  if (!settle(args[0], static_cast<Outcome>(outcome), args[2])) return nullptr;
  Py_RETURN_NONE;
}

PyMethodDef settle_def = {"_settle", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&py_settle)),
                          METH_FASTCALL, nullptr};

// Schedules settle(fut, outcome, value) on the future's own loop, from any
// thread holding the lock. A closed loop is ignored (nobody waits there).
void settle_soon(PyObject* fut, Outcome outcome, PyObject* value) {
  Ref loop = Ref::steal(PyObject_CallMethod(fut, "get_loop", nullptr));
  Ref fn = Ref::steal(PyCFunction_New(&settle_def, nullptr));
  Ref kind = Ref::steal(PyLong_FromLong(static_cast<long>(outcome)));
  if (loop && fn && kind) {
    Ref r =
        Ref::steal(PyObject_CallMethod(loop.get(), "call_soon_threadsafe", "OOOO", fn.get(), fut, kind.get(), value));
  }
  PyErr_Clear();
}

// ---------------------------------------------------------------- warnings

// Where the running Python code is, as warnings.warn finds it for
// stacklevel 1: (filename, line, module, registry). Empty when no Python
// frame runs or it cannot be read (the warning is then given from wherever
// the result is handed over).
Ref caller_location() {
  PyFrameObject* frame = PyEval_GetFrame();  // borrowed
  if (!frame) return Ref();
  Ref code = Ref::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
  Ref globals = Ref::steal(PyFrame_GetGlobals(frame));
  Ref filename = code ? Ref::steal(PyObject_GetAttrString(code.get(), "co_filename")) : Ref();
  Ref line = Ref::steal(PyLong_FromLong(PyFrame_GetLineNumber(frame)));
  if (!globals || !filename || !line || !PyDict_Check(globals.get())) {
    PyErr_Clear();
    return Ref();
  }
  Ref module = Ref::borrow(PyDict_GetItemString(globals.get(), "__name__"));
  if (!module || !PyUnicode_Check(module.get())) module = Ref::steal(PyUnicode_FromString("<string>"));
  Ref registry = Ref::borrow(PyDict_GetItemString(globals.get(), "__warningregistry__"));
  if (!registry || !PyDict_Check(registry.get())) {
    registry = Ref::steal(PyDict_New());
    if (registry && PyDict_SetItemString(globals.get(), "__warningregistry__", registry.get()) != 0) registry = Ref();
  }
  if (!module || !registry) {
    PyErr_Clear();
    return Ref();
  }
  return Ref::steal(PyTuple_Pack(4, filename.get(), line.get(), module.get(), registry.get()));
}

// RuntimeWarning `text` at `where` (caller_location), or from the running
// frame when `where` is empty. False with the exception set when a filter
// turned it into an error.
bool warn_at(PyObject* where, const std::string& text) {
  if (!where) return PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) == 0;
  Ref message = Ref::steal(to_py_str(text));
  if (!message) return false;
  const int line = PyLong_AsLong(PyTuple_GET_ITEM(where, 1));
  return PyErr_WarnExplicitObject(PyExc_RuntimeWarning, message.get(), PyTuple_GET_ITEM(where, 0), line,
                                  PyTuple_GET_ITEM(where, 2), PyTuple_GET_ITEM(where, 3)) == 0;
}

// The pending exception as an instance (cleared); empty when none is set.
Ref take_exception() {
  PyObject *type = nullptr, *exc = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &exc, &tb);
  PyErr_NormalizeException(&type, &exc, &tb);
  Py_XDECREF(type);
  if (exc && tb) PyException_SetTraceback(exc, tb);
  Py_XDECREF(tb);
  return Ref::steal(exc);
}

// ---------------------------------------------------------------- state

// Shared by the Python object, the loop-side handler and the bridge.
struct AsyncState {
  // Bridge control, under `mutex`.
  std::mutex mutex;
  std::condition_variable wake;
  std::size_t demand = 0;                      // pages asked for and not yet taken
  bool closed = false;                         // aclose or release: the bridge stops
  bool bridge_ended = false;                   // the bridge stopped without posting an end
  std::optional<PageStream::Stopper> stopper;  // set before the bridge starts

  // Python side: touched only with the interpreter lock.
  struct Request {
    Ref fut;                  // its future
    Ref where;                // its caller (caller_location), or empty
    Ref loop;                 // the future's loop
    unsigned long thread{0};  // the thread that made it (its loop's thread)
  };
  std::deque<Request> waiting;                // unanswered requests, oldest first
  std::deque<std::pair<Outcome, Ref>> ready;  // results in page order, not yet handed out
  bool ended = false;                         // the last result was handed out, or the stream closed
  // The notices of the pages posted, and the document to ask whether its
  // objects were found by scanning; `doc` is null once the call's
  // warnings were given.
  NoticeDigest digest;
  PDFDocument::Ptr doc;

  bool is_closed() {
    const std::lock_guard lock(mutex);
    return closed;
  }
};

using StatePtr = std::shared_ptr<AsyncState>;

// The call's warnings, once, at `where` (see warn_at). False with the
// exception set when a filter turned one into an error.
bool give_warnings(AsyncState& st, PyObject* where) {
  if (!st.doc) return true;
  const DocumentNotices recovered = st.doc->recovery_notices();
  st.doc.reset();
  NoticeDigest digest = std::move(st.digest);
  st.digest.clear();
  for (const std::string& text : call_warnings(digest, recovered)) {
    if (!warn_at(where, text)) return false;
  }
  return true;
}

// Settles `fut` with an outcome that ends the iteration (the end, or an
// error `value`), after the call's warnings at `where`: a warning turned
// into an error takes the outcome's place. False with the exception set.
bool settle_last(AsyncState& st, PyObject* fut, Outcome outcome, PyObject* value, PyObject* where) {
  if (give_warnings(st, where)) return settle(fut, outcome, value);
  Ref raised = take_exception();
  if (!raised) return false;
  return settle(fut, Outcome::Error, raised.get());
}

// Every pending request ends with StopAsyncIteration.
void end_waiting(AsyncState& st) {
  while (!st.waiting.empty()) {
    Ref fut = std::move(st.waiting.front().fut);
    st.waiting.pop_front();
    Ref stop = stop_async_iteration();
    if (stop) settle_soon(fut.get(), Outcome::End, stop.get());
    PyErr_Clear();
  }
}

// aclose and release: no result is handed out after this; the bridge and
// the page stream's workers let go. With the lock held.
void close_state(AsyncState& st) {
  {
    const std::lock_guard lock(st.mutex);
    st.closed = true;
  }
  st.wake.notify_all();
  if (st.stopper) st.stopper->stop();
  st.ended = true;
  st.ready.clear();
  end_waiting(st);
}

// Whether `request` can still take a result: its future is pending and
// its loop open. -1 with an exception set when that cannot be asked.
int still_waiting(const AsyncState::Request& request) {
  Ref done = Ref::steal(PyObject_CallMethod(request.fut.get(), "done", nullptr));
  if (!done) return -1;
  const int is_done = PyObject_IsTrue(done.get());
  if (is_done != 0) return is_done < 0 ? -1 : 0;
  Ref closed = Ref::steal(PyObject_CallMethod(request.loop.get(), "is_closed", nullptr));
  if (!closed) return -1;
  const int is_closed = PyObject_IsTrue(closed.get());
  return is_closed < 0 ? -1 : !is_closed;
}

// Drops the requests that can take nothing any more (cancelled, or left on
// a closed loop). False with an exception set.
bool drop_stale_requests(AsyncState& st) {
  for (auto it = st.waiting.begin(); it != st.waiting.end();) {
    const int waiting = still_waiting(*it);
    if (waiting < 0) return false;
    it = waiting ? std::next(it) : st.waiting.erase(it);
  }
  return true;
}

// Hands `item` to `fut`, from the thread of the future's loop: a page as
// its result; the end or an error after the call's warnings at `where`,
// which also ends every request still pending.
bool hand_over(AsyncState& st, PyObject* fut, std::pair<Outcome, Ref> item, PyObject* where) {
  if (item.first == Outcome::Page) return settle(fut, item.first, item.second.get());
  st.ended = true;
  st.ready.clear();
  const bool settled = settle_last(st, fut, item.first, item.second.get(), where);
  end_waiting(st);
  return settled;
}

// The loop-side handler: pump(), bound to a capsule holding the state.
constexpr const char* kStateCapsule = "marlven.AsyncState";
PyObject* py_pump(PyObject* capsule, PyObject* const* args, Py_ssize_t nargs);
PyMethodDef pump_def = {"_pump", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&py_pump)), METH_FASTCALL,
                        nullptr};

// Gives the queued results to the pending requests, oldest first, on this
// thread while the oldest belongs to it; when it belongs to another
// thread, wakes that request's loop (`capsule` makes the handler) and
// leaves the rest to it: a future is settled only on its loop's thread,
// and the results keep their order. With the lock; false with an
// exception set.
bool pump(AsyncState& st, PyObject* capsule) {
  if (st.is_closed()) return true;
  if (!drop_stale_requests(st)) return false;
  const unsigned long me = PyThread_get_thread_ident();
  while (!st.ready.empty() && !st.waiting.empty()) {
    if (st.waiting.front().thread != me) {
      Ref handler = Ref::steal(PyCFunction_New(&pump_def, capsule));
      if (!handler) return false;
      Ref r =
          Ref::steal(PyObject_CallMethod(st.waiting.front().loop.get(), "call_soon_threadsafe", "O", handler.get()));
      if (r) return true;
      // Its loop closed meanwhile: that request takes nothing.
      PyErr_Clear();
      st.waiting.pop_front();
      continue;
    }
    AsyncState::Request request = std::move(st.waiting.front());
    st.waiting.pop_front();
    std::pair<Outcome, Ref> item = std::move(st.ready.front());
    st.ready.pop_front();
    if (!hand_over(st, request.fut.get(), std::move(item), request.where.get())) return false;
  }
  return true;
}

PyObject* py_pump(PyObject* capsule, PyObject* const*, Py_ssize_t) {
  auto* holder = static_cast<StatePtr*>(PyCapsule_GetPointer(capsule, kStateCapsule));
  if (!holder) return nullptr;
  if (!pump(**holder, capsule)) return nullptr;
  Py_RETURN_NONE;
}

void free_state_capsule(PyObject* capsule) {
  delete static_cast<StatePtr*>(PyCapsule_GetPointer(capsule, kStateCapsule));
}

// A new capsule holding `state`, for pump().
Ref make_state_capsule(const StatePtr& state) {
  auto holder = std::make_unique<StatePtr>(state);
  Ref capsule = Ref::steal(PyCapsule_New(holder.get(), kStateCapsule, free_state_capsule));
  if (!capsule) return Ref();
  holder.release();
  return capsule;
}

// ---------------------------------------------------------------- bridge

// Keeps `p` alive for good: what a native thread does with Python
// references once the gate is shut.
template <class T>
void leak(T&& p) noexcept {
  try {
    static_cast<void>(new std::decay_t<T>(std::forward<T>(p)));
  } catch (...) {
    // Not even that could be allocated: park rather than touch Python.
    park_thread();
  }
}

class Bridge final : public marlven::detail::DetachedTask {
 public:
  Bridge(PageStream stream, StatePtr state, Ref capsule)
      : stream_(std::move(stream)), state_(std::move(state)), capsule_(std::move(capsule)) {}

  void run() noexcept override {
    AsyncState& st = *state_;
    bool posted_last = false;  // the end or an error is on its way to the loop
    for (;;) {
      {
        std::unique_lock lock(st.mutex);
        st.wake.wait(lock, [&] { return st.demand > 0 || st.closed; });
        if (st.closed) break;
        --st.demand;
      }
      std::optional<Result<LTPage>> result = stream_.next();
      if (st.is_closed()) break;  // nobody wants it any more
      Outcome outcome = !result ? Outcome::End : (*result ? Outcome::Page : Outcome::Error);
      bool posted = false;
      if (!with_python([&] { posted = post(outcome, result); })) {
        // The interpreter is ending: leave Python alone.
        leak(std::move(state_));
        leak(std::move(capsule_));
        return;
      }
      if (!posted) break;
      if (outcome != Outcome::Page) {
        posted_last = true;
        break;
      }
    }
    if (!posted_last) {
      // Requests made from now on would never be answered (after aclose or
      // release nobody asks; a result that could not be made). Results
      // already queued are still handed out.
      const std::lock_guard lock(st.mutex);
      st.bridge_ended = true;
    }
    // The page stream is dropped with this task, without the lock; the
    // Python references go inside the gate, or are leaked at a shut one.
    StatePtr state = std::move(state_);
    Ref capsule = std::move(capsule_);
    if (!with_python([&] {
          capsule = Ref();
          state.reset();
        })) {
      leak(std::move(state));
      leak(std::move(capsule));
    }
  }

 private:
  // With the lock: wraps `result`, queues it and wakes the loop of the
  // oldest pending request (pump). False when the result could not be
  // made: the bridge then ends. A page that cannot be wrapped becomes the
  // error `outcome` says.
  bool post(Outcome& outcome, std::optional<Result<LTPage>>& result) noexcept {
    try {
      Ref value;
      if (outcome == Outcome::Page) {
        // The notices are the call's from now on: given when it ends.
        state_->digest.add((*result)->notices);
        value = Ref::steal(ltpage_to_py(std::move(**result)));
      } else if (outcome == Outcome::Error) {
        const std::string text = "Failed to extract pages: " + result->error().message();
        value = Ref::steal(
            PyObject_CallFunction(PyExc_ValueError, "s#", text.data(), static_cast<Py_ssize_t>(text.size())));
      } else {
        value = stop_async_iteration();
      }
      if (!value) {
        // The conversion itself failed (memory): that is this page's error.
        value = take_exception();
        if (!value) return false;
        outcome = Outcome::Error;
      }
      state_->ready.emplace_back(outcome, std::move(value));
      // A request that cannot be woken takes nothing; the result waits for
      // the next __anext__.
      if (!pump(*state_, capsule_.get())) PyErr_Clear();
      return true;
    } catch (...) {
      PyErr_Clear();
      return false;
    }
  }

  PageStream stream_;
  StatePtr state_;
  Ref capsule_;  // pump()'s capsule
};

// ---------------------------------------------------------------- AsyncPageStream

struct AsyncStreamObject {
  AsyncStreamObject(StatePtr s, Ref c) noexcept : state(std::move(s)), capsule(std::move(c)) {}
  AsyncStreamObject(const AsyncStreamObject&) = delete;
  AsyncStreamObject& operator=(const AsyncStreamObject&) = delete;
  // Releasing the object closes the stream and, before its end, gives the
  // call's warnings; an exception pending in the releasing code is kept.
  ~AsyncStreamObject() {
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    close_state(*state);
    if (state->doc) {
      const DocumentNotices recovered = state->doc->recovery_notices();
      state->doc.reset();
      warn_call_on_release(state->digest, recovered);
      state->digest.clear();
    }
    PyErr_Restore(type, value, tb);
  }
  StatePtr state;
  Ref capsule;  // pump()'s
};

PyTypeObject* async_stream_type();

PyObject* async_aiter(PyObject* self) { return Py_NewRef(self); }

PyObject* async_anext(PyObject* self) {
  return guarded([&]() -> PyObject* {
    guard_file_reads();
    AsyncStreamObject& obj = native<AsyncStreamObject>(self);
    const StatePtr state = obj.state;
    AsyncState& st = *state;
    Ref loop;
    Ref fut = new_future(loop);
    if (!fut) return nullptr;
    if (!drop_stale_requests(st)) return nullptr;
    const unsigned long me = PyThread_get_thread_ident();
    for (const AsyncState::Request& request : st.waiting) {
      // Taking a turn beside another thread's pending request would leave
      // one of the two loops unwoken: refused, nothing taken.
      if (request.thread != me) return raise(PyExc_RuntimeError, "the stream is being iterated by another thread");
    }
    if (st.waiting.empty() && !st.ready.empty()) {
      // A result that ends the iteration is handed over here, from the
      // caller's frame: the call's warnings come first.
      std::pair<Outcome, Ref> item = std::move(st.ready.front());
      st.ready.pop_front();
      if (!hand_over(st, fut.get(), std::move(item), nullptr)) return nullptr;
      return fut.release();
    }
    if (st.ended) {
      Ref stop = stop_async_iteration();
      if (!stop || !settle_last(st, fut.get(), Outcome::End, stop.get(), nullptr)) return nullptr;
      return fut.release();
    }
    // Queued before the bridge may act on the demand.
    st.waiting.push_back(AsyncState::Request{fut, caller_location(), std::move(loop), me});
    if (st.ready.size() >= st.waiting.size()) {
      // Results already queued answer it.
      if (!pump(st, obj.capsule.get())) return nullptr;
      return fut.release();
    }
    bool answered = true;
    {
      const std::lock_guard lock(st.mutex);
      answered = !st.bridge_ended;
      if (answered) ++st.demand;
    }
    if (answered) {
      st.wake.notify_one();
    } else {
      // The bridge is gone: nothing will come.
      st.waiting.pop_back();
      Ref stop = stop_async_iteration();
      if (!stop || !settle_last(st, fut.get(), Outcome::End, stop.get(), nullptr)) return nullptr;
    }
    return fut.release();
  });
}

PyObject* async_aclose(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    Ref loop;
    Ref fut = new_future(loop);
    if (!fut) return nullptr;
    AsyncState& st = *native<AsyncStreamObject>(self).state;
    close_state(st);
    // The call's warnings, from the frame that closes it; one turned into
    // an error is what awaiting aclose raises.
    if (give_warnings(st, nullptr)) {
      if (!settle(fut.get(), Outcome::Page, Py_None)) return nullptr;
    } else {
      Ref raised = take_exception();
      if (!raised || !settle(fut.get(), Outcome::Error, raised.get())) return nullptr;
    }
    return fut.release();
  });
}

PyMethodDef async_methods[] = {
    {"aclose", async_aclose, METH_NOARGS,
     "aclose($self)\n--\n\n"
     "Stop the stream: no page is extracted after the current one.\n\n"
     "Returns:\n"
     "    An awaitable resolving to None; pages already delivered stay readable.\n\n"
     "Raises:\n"
     "    RuntimeError: No asyncio event loop is running in this thread."},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* async_stream_type() {
  static PyTypeObject* type = make_native_type<AsyncStreamObject>({
      .name = "_marlven.AsyncPageStream",
      .flags = Py_TPFLAGS_DISALLOW_INSTANTIATION,
      .doc = "Asynchronous iterator over the LTPage objects of a document, in page order.\n\n"
             "Made by extract_pages_async and extract_pages_async_from_document, not constructed directly. "
             "Use it with `async for` under asyncio; each `__anext__` needs a running asyncio event loop "
             "(RuntimeError \"no running event loop\" otherwise, under trio too) "
             "and resolves to the next LTPage, raises ValueError \"Failed to extract pages: ...\" when a "
             "page fails, and StopAsyncIteration at the end; it raises RuntimeError \"the stream is being "
             "iterated by another thread\" at once while a request of another thread is pending. Page notices arrive "
             "as RuntimeWarning, one per "
             "cause, when the iteration ends (naming the line that awaited its end), at aclose, or when the "
             "stream is released before its end; a page that cannot be loaded is an empty page with such a "
             "notice.",
      .aiter = &async_aiter,
      .anext = &async_anext,
      .methods = async_methods,
  });
  return type;
}

// Starts the bridge over `stream` of `doc` and returns the new
// AsyncPageStream.
PyObject* start_async(PageStream stream, PDFDocument::Ptr doc) {
  PyTypeObject* type = async_stream_type();
  if (!type) return nullptr;
  auto state = std::make_shared<AsyncState>();
  state->stopper.emplace(stream.stopper());
  state->doc = std::move(doc);
  Ref capsule = make_state_capsule(state);
  if (!capsule) return nullptr;
  Ref obj = Ref::steal(make_native<AsyncStreamObject>(type, state, capsule));
  if (!obj) return nullptr;
  auto bridge = std::make_unique<Bridge>(std::move(stream), state, std::move(capsule));
  Result<void> spawned = marlven::detail::spawn_detached(std::move(bridge));
  if (!spawned) return raise_pdf_error("Failed to extract pages: ", spawned.error());
  return obj.release();
}

// ---------------------------------------------------------------- functions

// The arguments after `data` / `doc` but laparams: their conversion into
// options.
bool options_from_args(PyObject* const* out, bool with_password, ExtractOptions& options) {
  std::size_t i = 0;
  if (with_password) {
    if (out[i] && !extract_str(out[i], "password", options.password)) return false;
    ++i;
  }
  if (!extract_page_numbers(out[i++], options.page_numbers)) return false;
  if (out[i]) {
    std::uint64_t v = 0;
    if (!extract_u64(out[i], "maxpages", v)) return false;
    options.maxpages = static_cast<std::size_t>(v);
  }
  ++i;
  options.cmaps = cmap_search_for_call();
  return !out[i] || extract_bool(out[i], "caching", options.caching);
}

constexpr const char* kAsyncNames[] = {"data", "password", "page_numbers", "maxpages", "caching", "laparams"};
constexpr const char* kAsyncDocNames[] = {"doc", "page_numbers", "maxpages", "caching", "laparams"};

PyObject* py_extract_pages_async(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* out[6];
  if (!parse_args("extract_pages_async", args, nargs, kwnames, kAsyncNames, 1, out)) return nullptr;
  ExtractOptions options;
  if (!options_from_args(out + 1, true, options)) return nullptr;
  std::optional<LAParamsArg> laparams = laparams_from_py(out[5], "laparams");
  if (!laparams) return nullptr;
  options.laparams = laparams->params;
  std::optional<SharedBytes> data =
      pdf_input_from_py(out[0], "extract_pages_async_from_document(PDFDocument.from_path(path))");
  if (!data) return nullptr;
  // The stream opens a private copy: its workers then hold nothing that
  // belongs to Python.
  PDFDocument::Ptr opened;
  Result<PageStream> stream = [&] {
    AllowThreads unlocked;
    return extract_pages_stream(data->span(), std::move(options), &opened);
  }();
  data.reset();
  if (!stream) return raise_pdf_error("Failed to extract pages: ", stream.error());
  return start_async(std::move(*stream), std::move(opened));
}

PyObject* py_extract_pages_async_from_document(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* out[5];
  if (!parse_args("extract_pages_async_from_document", args, nargs, kwnames, kAsyncDocNames, 1, out)) {
    return nullptr;
  }
  const PDFDocument::Ptr* doc = document_from_py(out[0], "doc");
  if (!doc) return nullptr;
  ExtractOptions options;
  if (!options_from_args(out + 1, false, options)) return nullptr;
  std::optional<LAParamsArg> laparams = laparams_from_py(out[4], "laparams");
  if (!laparams) return nullptr;
  options.laparams = laparams->params;
  Result<PageStream> stream = extract_pages_stream_from_doc(*doc, std::move(options));
  if (!stream) return raise_pdf_error("Failed to extract pages: ", stream.error());
  return start_async(std::move(*stream), *doc);
}

// Resolves one future to 42 from a native thread, through the gate and the
// loop, as the bridge does with pages.
class PocTask final : public marlven::detail::DetachedTask {
 public:
  explicit PocTask(Ref fut) : fut_(std::move(fut)) {}
  void run() noexcept override {
    if (!with_python([&] {
          Ref value = Ref::steal(PyLong_FromLong(42));
          if (value) settle_soon(fut_.get(), Outcome::Page, value.get());
          PyErr_Clear();
          fut_ = Ref();
        })) {
      leak(std::move(fut_));
    }
  }

 private:
  Ref fut_;
};

PyObject* py_async_runtime_poc(PyObject*, PyObject*) {
  return guarded([&]() -> PyObject* {
    Ref loop;
    Ref fut = new_future(loop);
    if (!fut) return nullptr;
    Result<void> spawned = marlven::detail::spawn_detached(std::make_unique<PocTask>(fut));
    if (!spawned) return raise_pdf_error("", spawned.error());
    return fut.release();
  });
}

PyMethodDef stream_defs[] = {
    {"async_runtime_poc", py_async_runtime_poc, METH_NOARGS,
     "async_runtime_poc()\n--\n\nSanity check of the asynchronous run time bridge: an awaitable resolving to 42.\n\n"
     "Returns:\n"
     "    An asyncio future of the running loop, resolved to 42 from a native thread.\n\n"
     "Raises:\n"
     "    RuntimeError: No event loop is running in this thread.\n"
     "    ValueError: The native thread could not be started."},
    {"extract_pages_async", MARLVEN_FASTCALL(py_extract_pages_async), METH_FASTCALL | METH_KEYWORDS,
     "extract_pages_async(data, password=\"\", page_numbers=None, maxpages=0, caching=True, laparams=None)\n--\n\n"
     "Extract pages asynchronously from PDF bytes.\n\n"
     "Args:\n"
     "    data: The PDF as bytes or any other bytes-like object; the stream reads its own copy.\n"
     "    password: Password of an encrypted document (default \"\").\n"
     "    page_numbers: Sequence of 0-based page indexes to take, or None for every page (default None); pages "
     "come in document order, and an index past the last page is left out.\n"
     "    maxpages: Most pages taken, in document order; 0 for no limit (default 0).\n"
     "    caching: Keep resolved objects in a cache while extracting (default True).\n"
     "    laparams: LAParams for layout analysis, or None for LAParams() (default None).\n\n"
     "Returns:\n"
     "    An AsyncPageStream yielding one LTPage per selected page; pages are extracted ahead on worker "
     "threads as they are awaited. It runs under asyncio only: its awaitables are futures of the running "
     "asyncio loop, and under another event loop (trio's) the first __anext__ raises RuntimeError \"no "
     "running event loop\".\n\n"
     "Raises:\n"
     "    TypeError: An argument of the wrong type (laparams not an LAParams, page_numbers not a sequence...).\n"
     "    OverflowError: A negative or too large maxpages or page number.\n"
     "    InternalFailure: laparams.boxes_flow is neither None nor between -1 and +1 (a BaseException).\n"
     "    ValueError: The PDF cannot be parsed (\"Failed to extract pages: ...\")."},
    {"extract_pages_async_from_document", MARLVEN_FASTCALL(py_extract_pages_async_from_document),
     METH_FASTCALL | METH_KEYWORDS,
     "extract_pages_async_from_document(doc, page_numbers=None, maxpages=0, caching=True, laparams=None)\n--\n\n"
     "Extract pages asynchronously from an existing PDFDocument.\n\n"
     "Args:\n"
     "    doc: PDFDocument to read; it stays usable from other threads meanwhile.\n"
     "    page_numbers: Sequence of 0-based page indexes to take, or None for every page (default None); pages "
     "come in document order, and an index past the last page is left out.\n"
     "    maxpages: Most pages taken, in document order; 0 for no limit (default 0).\n"
     "    caching: Keep resolved objects in a cache while extracting (default True).\n"
     "    laparams: LAParams for layout analysis, or None for LAParams() (default None).\n\n"
     "Returns:\n"
     "    An AsyncPageStream yielding one LTPage per selected page; pages are extracted ahead on worker "
     "threads as they are awaited. It runs under asyncio only: its awaitables are futures of the running "
     "asyncio loop, and under another event loop (trio's) the first __anext__ raises RuntimeError \"no "
     "running event loop\".\n\n"
     "Raises:\n"
     "    TypeError: An argument of the wrong type (laparams not an LAParams, page_numbers not a sequence...).\n"
     "    OverflowError: A negative or too large maxpages or page number.\n"
     "    InternalFailure: laparams.boxes_flow is neither None nor between -1 and +1 (a BaseException).\n"
     "    ValueError: The stream cannot start (\"Failed to extract pages: ...\")."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// async_runtime_poc, extract_pages_async, extract_pages_async_from_document.
bool register_page_streams(PyObject* module) { return module_add_functions(module, stream_defs); }

// ---------------------------------------------------------------- the table stream
//
// "PyTableStream" is a blocking iterator over a core TableStream that
// yields (page index, tables) in page order;
// extract_tables_stream_from_document starts one over an opened document.
//
// The core stream is taken out of its slot under a short lock, advanced
// with the interpreter lock released (next() may wait for a page), and put
// back; the object's exclusive borrow is held across the wait, so a second
// concurrent __next__ fails at once with RuntimeError "the stream is being
// iterated by another thread" instead of waiting.
// Releasing the object drops the core stream: its workers stop after their
// current page and nothing waits for them.
//
// The notices of the pages handed out are merged by cause and given as the
// call's warnings once: with the end (before StopIteration), with a page
// error (before it, which a warning raised as an error replaces), or when
// the object is released before either.

namespace {

struct TableStreamState {
  TableStreamState(TableStream s, PDFDocument::Ptr d)
      : stream(std::make_unique<TableStream>(std::move(s))), doc(std::move(d)) {}
  TableStreamState(const TableStreamState&) = delete;
  TableStreamState& operator=(const TableStreamState&) = delete;
  // Released before its end: the call's warnings are given now.
  ~TableStreamState() {
    if (doc) warn_call_on_release(digest, doc->recovery_notices());
  }
  std::mutex mutex;                     // held only to take the stream out and put it back
  std::unique_ptr<TableStream> stream;  // empty only while a __next__ holds it
  BorrowFlag flag;
  // The notices of the pages handed out, and the document to ask whether
  // its objects were found by scanning; under the borrow. `doc` is null
  // once the call's warnings were given.
  NoticeDigest digest;
  PDFDocument::Ptr doc;
};

// The call's warnings, once: when the iteration ends (its end or an error).
// False with the exception set when a filter turned one into an error.
bool finish_warnings(TableStreamState& st) {
  if (!st.doc) return true;
  const DocumentNotices recovered = st.doc->recovery_notices();
  st.doc.reset();
  NoticeDigest digest = std::move(st.digest);
  st.digest.clear();
  return warn_call(digest, recovered);
}

PyObject* table_stream_iter(PyObject* self) { return Py_NewRef(self); }

PyObject* table_stream_next(PyObject* self) {
  return guarded([&]() -> PyObject* {
    guard_file_reads();
    auto& st = native<TableStreamState>(self);
    BorrowFlag::Guard borrow = st.flag.acquire();
    if (!borrow) {
      PyErr_Clear();
      return raise(PyExc_RuntimeError, "the stream is being iterated by another thread");
    }
    std::unique_ptr<TableStream> stream;
    {
      const std::lock_guard lock(st.mutex);
      stream = std::move(st.stream);
    }
    if (!stream) return raise(PyExc_ValueError, "table stream closed");
    std::optional<TableStream::Message> item;
    const SignalCheck interrupt;
    {
      AllowThreads unlocked;
      item = stream->next_indexed();
    }
    {
      const std::lock_guard lock(st.mutex);
      st.stream = std::move(stream);
    }
    if (interrupt.raised()) return nullptr;
    if (!item) {
      if (finish_warnings(st)) PyErr_SetNone(PyExc_StopIteration);
      return nullptr;
    }
    if (!item->second) {
      if (!finish_warnings(st)) return nullptr;
      return raise_pdf_error("Failed to extract tables: ", item->second.error());
    }
    st.digest.add(item->second->notices);
    Ref index = Ref::steal(PyLong_FromSize_t(item->first));
    if (!index) return nullptr;
    Ref tables = Ref::steal(page_tables_to_py(*item->second));
    if (!tables) return nullptr;
    return PyTuple_Pack(2, index.get(), tables.get());
  });
}

PyTypeObject* make_table_stream_type() {
  // Not constructible from Python: instances come from
  // extract_tables_stream_from_document.
  return make_native_type<TableStreamState>({
      .name = "_marlven.PyTableStream",
      .flags = Py_TPFLAGS_DISALLOW_INSTANTIATION,
      .doc = "Blocking iterator over (page index, tables) in page order.\n\n"
             "Made by extract_tables_stream_from_document, not constructed directly. Each item is a tuple "
             "(0-based page index, tables), tables being a list of tables, each a list of rows, each a list "
             "of cells: the cell's text ('' for an empty cell), or None for a place a merged cell covers. `next()` "
             "waits for the page without holding the "
             "interpreter lock; it raises ValueError \"Failed to extract tables: ...\" when a page fails, "
             "and RuntimeError when another thread is iterating the same stream. Page notices arrive as "
             "RuntimeWarning, one per cause, when the iteration ends (or when the stream is released before "
             "its end); a page that cannot be loaded has no tables and such a notice.",
      .iter = &table_stream_iter,
      .iternext = &table_stream_next,
  });
}

PyTypeObject* table_stream_type() {
  static PyTypeObject* t = make_table_stream_type();
  return t;
}

PyObject* py_extract_tables_stream_from_document(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"doc",          "geometries", "table_settings", "laparams",
                                      "page_numbers", "maxpages",   "caching"};
  PyObject* out[7];
  if (!parse_args("extract_tables_stream_from_document", args, nargs, kwnames, names, 2, out)) return nullptr;
  const PDFDocument::Ptr* doc = document_from_py(out[0], "doc");
  if (!doc) return nullptr;
  std::optional<LAParamsArg> laparams = laparams_from_py(out[3], "laparams");
  if (!laparams) return nullptr;
  ExtractOptions options;
  if (!extract_page_numbers(out[4], options.page_numbers)) return nullptr;
  if (out[5]) {
    std::uint64_t v = 0;
    if (!extract_u64(out[5], "maxpages", v)) return nullptr;
    options.maxpages = static_cast<std::size_t>(v);
  }
  if (out[6] && !extract_bool(out[6], "caching", options.caching)) return nullptr;
  options.cmaps = cmap_search_for_call();
  std::optional<table::TableSettings> settings = parse_table_settings(out[2]);
  if (!settings) return nullptr;
  std::optional<std::vector<table::PageGeometry>> geometries = parse_page_geometries(out[1]);
  if (!geometries) return nullptr;
  options.laparams = laparams->params;
  PyTypeObject* type = table_stream_type();
  if (!type) return nullptr;
  Result<TableStream> stream = extract_tables_stream_from_doc_with_geometries(
      *doc, std::move(options), std::move(*settings), std::move(*geometries));
  if (!stream) return raise_pdf_error("Failed to extract tables: ", stream.error());
  return make_native<TableStreamState>(type, std::move(*stream), *doc);
}

PyMethodDef table_stream_defs[] = {
    {"extract_tables_stream_from_document", MARLVEN_FASTCALL(py_extract_tables_stream_from_document),
     METH_FASTCALL | METH_KEYWORDS,
     "extract_tables_stream_from_document(doc, geometries, table_settings=None, laparams=None, page_numbers=None, "
     "maxpages=0, caching=True)\n--\n\n"
     "Extract tables as a blocking stream from an existing PDFDocument.\n\n"
     "Args:\n"
     "    doc: PDFDocument to read.\n"
     "    geometries: One geometry per page of the document (not per selected page), in page order: a dict "
     "with page_bbox, mediabox and optional initial_doctop (default 0.0) and force_crop (default False), or a "
     "4-item sequence (page_bbox, mediabox, initial_doctop, force_crop).\n"
     "    table_settings: Dict of table finder settings, or None for the defaults (default None); every key "
     "is listed in the README's table of table settings. An unknown key, or an unknown or 'explicit' "
     "strategy with no explicit lines for its direction, is ignored with a RuntimeWarning.\n"
     "    laparams: LAParams for layout analysis, or None for LAParams() (default None).\n"
     "    page_numbers: Sequence of 0-based page indexes to take, or None for every page (default None); pages "
     "come in document order, and an index past the last page is left out.\n"
     "    maxpages: Most pages taken, in document order; 0 for no limit (default 0).\n"
     "    caching: Keep resolved objects in a cache while extracting (default True).\n\n"
     "Returns:\n"
     "    A PyTableStream yielding (page index, tables) for each selected page, in page order; tables as "
     "extract_tables_from_document gives them for one page.\n\n"
     "Raises:\n"
     "    TypeError: An argument or settings value of the wrong type (the message names it).\n"
     "    OverflowError: A negative or too large maxpages or page number.\n"
     "    ValueError: A bad setting or geometry, or the number of geometries differs from the document's "
     "page count (\"Failed to extract tables: ...\").\n"
     "    InternalFailure: laparams.boxes_flow is neither None nor between -1 and +1 (a BaseException)."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool register_table_stream(PyObject* module) {
  PyTypeObject* type = table_stream_type();
  return type && module_add_type(module, "PyTableStream", type) && module_add_functions(module, table_stream_defs);
}

}  // namespace marlven::py

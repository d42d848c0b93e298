// Ordered streams: the results of a document's selected pages, handed out
// one at a time strictly in page order while later pages are still being
// worked on, and the page stream built on them.
//
// Pieces:
// - Channel<T>: a blocking, many-sender one-receiver queue bounded by the
//   count of its values and by their bytes as the sender weighs them (a
//   value heavier than the byte bound passes alone, into an empty
//   channel). Closing either end wakes every waiter; once the receiver is closed a
//   send fails (its value is dropped) and the queued values are dropped.
// - OrderedStream<T>: the consumer's end. It receives (page index, result)
//   messages in any order, keeps early arrivals in a reorder buffer and
//   hands out each page only when every page before it in the order has
//   been handed out. The first error ends the stream.
// - start_ordered_stream(): starts min(threads, pages) detached worker
//   threads over a per-page step, the first before the others, and
//   returns the stream. Nothing waits for a worker: the workers share one
//   reference-counted state (document, order, cursor, step) and the last
//   to finish releases it and closes the sending side. Dropping the stream
//   sets the cancel flag and closes the receiving end, so workers blocked
//   on a full channel let go at once, workers busy with a page stop after
//   it, and the document is released once the last of them has ended.
//
// A stream over another kind of per-page result is one instantiation: give
// start_ordered_stream() the result type T, a `make_worker()` building the
// state one worker reuses from page to page (an arena, say; any movable
// type), a `step(worker, doc, page_index) -> Result<T>` and a
// `weigh(worker, result) -> bytes` the channel counts it as. All are moved
// into the workers' shared state and copied nowhere; step runs on the
// worker threads, several at once, so it must only read what it shares.
// PageStream below is the example: its worker is a page arena, its step
// lays out one page.
//
// Guarantees: a stream that is consumed to its end hands out every page of
// its order or the first error in page order, never fewer pages silently
// (a page that never arrives ends the stream with a DecodeError). Each
// step runs inside guard_page(), so any exception (std::bad_alloc too)
// becomes that page's DecodeError. The workers never touch Python.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/call_context.hpp"
#include "api/options.hpp"
#include "api/pool.hpp"
#include "arena/memory_budget.hpp"
#include "document/document.hpp"
#include "layout/layout.hpp"
#include "model/error.hpp"
#include "model/limits.hpp"

namespace marlven {

// ---------------------------------------------------------------- channel

template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity, std::size_t byte_capacity = kStreamChannelBytes)
      : capacity_(capacity == 0 ? 1 : capacity), byte_capacity_(byte_capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Queues `value` weighing `bytes`, waiting while the channel is full:
  // it holds `capacity` values, or the bytes would pass the byte capacity
  // and the channel is not empty. False, with the value dropped, once the
  // receiver is closed (also while waiting).
  bool send(T value, std::size_t bytes = 0) {
    {
      std::unique_lock lock(mutex_);
      not_full_.wait(lock, [&] {
        return receiver_closed_ ||
               (queue_.size() < capacity_ &&
                (queue_.empty() || (queued_bytes_ <= byte_capacity_ && bytes <= byte_capacity_ - queued_bytes_)));
      });
      if (receiver_closed_) return false;
      queue_.emplace_back(std::move(value), bytes);
      queued_bytes_ += bytes;
    }
    not_empty_.notify_one();
    return true;
  }

  // The oldest value, waiting while none is queued and the sending side is
  // open. None once the sending side is closed and the queue drained, or
  // once the receiver is closed.
  std::optional<T> receive() { return receive_polling(nullptr); }
  // The same, calling `poll()` (outside the channel's lock; it may close
  // the receiver) every kCallInterruptPollMs while it waits; null: never.
  template <class Poll>
  std::optional<T> receive_polling(Poll&& poll) {
    std::optional<T> out;
    {
      std::unique_lock lock(mutex_);
      const auto ready = [&] { return !queue_.empty() || senders_closed_ || receiver_closed_; };
      if constexpr (std::is_null_pointer_v<std::remove_cvref_t<Poll>>) {
        not_empty_.wait(lock, ready);
      } else {
        while (!not_empty_.wait_for(lock, std::chrono::milliseconds(kCallInterruptPollMs), ready)) {
          lock.unlock();
          poll();
          lock.lock();
        }
      }
      if (receiver_closed_ || queue_.empty()) return std::nullopt;
      out.emplace(std::move(queue_.front().first));
      queued_bytes_ -= queue_.front().second;
      queue_.pop_front();
    }
    // Freed bytes may admit more than one waiting sender.
    not_full_.notify_all();
    return out;
  }

  // Called once every sender is done; receive() then ends after the queue.
  void close_sender() {
    {
      const std::lock_guard lock(mutex_);
      senders_closed_ = true;
    }
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  // The receiver is gone: queued values are dropped (outside the lock),
  // waiting and later sends fail.
  void close_receiver() {
    std::deque<std::pair<T, std::size_t>> dropped;
    {
      const std::lock_guard lock(mutex_);
      receiver_closed_ = true;
      dropped.swap(queue_);
      queued_bytes_ = 0;
    }
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  std::size_t size() const {
    const std::lock_guard lock(mutex_);
    return queue_.size();
  }
  std::size_t bytes() const {
    const std::lock_guard lock(mutex_);
    return queued_bytes_;
  }

 private:
  const std::size_t capacity_;
  const std::size_t byte_capacity_;
  mutable std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<std::pair<T, std::size_t>> queue_;  // value, its bytes
  std::size_t queued_bytes_ = 0;
  bool senders_closed_ = false;
  bool receiver_closed_ = false;
};

// ---------------------------------------------------------------- stream

template <class T>
class OrderedStream {
 public:
  using Message = std::pair<std::size_t, Result<T>>;

  // What the stream and its workers share.
  struct Shared {
    Channel<Message> channel{kStreamChannelCapacity, kStreamChannelBytes};
    // The call the stream works for (call_context.hpp): its budget bounds
    // what the workers' pages hold at once (pool.hpp); never null.
    std::shared_ptr<CallContext> call = CallContext::make();
    // Set by the consumer when it wants no more results (an error handed
    // out, the stream dropped) and by a worker whose send failed. Workers
    // read it before each page and after each page, before sending.
    std::atomic<bool> cancel{false};

    // How far ahead of the consumer the workers may go: a worker starts the
    // page at position p only once p < consumed + window. Pages that
    // arrive before their turn wait in the consumer's reorder buffer, so
    // without this a page that takes long (or a consumer that waits for
    // it) would let every later page of the document pile up there. With
    // it, the channel, the buffer and the workers hold at most `window`
    // pages beyond the consumed ones. The page whose turn it is is always
    // inside the window, so it is never held back.
    std::size_t window = kStreamChannelCapacity;
    std::mutex window_mutex;
    std::condition_variable window_cv;
    std::size_t consumed = 0;  // positions handed out; guarded by window_mutex

    // Waits until position `pos` is inside the window or the stream is
    // cancelled; false when cancelled.
    bool wait_for_window(std::size_t pos) {
      std::unique_lock lock(window_mutex);
      window_cv.wait(lock, [&] { return cancel.load(std::memory_order_relaxed) || pos < consumed + window; });
      return !cancel.load(std::memory_order_relaxed);
    }
    void advance_window() {
      {
        std::lock_guard lock(window_mutex);
        ++consumed;
      }
      window_cv.notify_all();
    }
    // Cancels the stream: the workers stop before their next page, also
    // those waiting for the window; pages waiting for the budget go on
    // and stop growing; the receiver is closed.
    void cancel_all() noexcept {
      {
        std::lock_guard lock(window_mutex);
        cancel.store(true, std::memory_order_relaxed);
      }
      window_cv.notify_all();
      call->cancel();
      channel.close_receiver();
    }
  };

  OrderedStream(std::shared_ptr<Shared> shared, std::shared_ptr<const PageOrder> order)
      : shared_(std::move(shared)), order_(std::move(order)) {}
  OrderedStream(OrderedStream&&) noexcept = default;
  OrderedStream& operator=(OrderedStream&&) = delete;
  OrderedStream(const OrderedStream&) = delete;
  OrderedStream& operator=(const OrderedStream&) = delete;
  ~OrderedStream() { close(); }

  // The page indices handed out, in order.
  const PageOrder& order() const noexcept { return *order_; }

  // The next (page index, result) in page order, waiting for it; none once
  // the stream has ended. After an error is handed out the stream has
  // ended: its receiver is closed at once, so the workers let go of their
  // pages, pool and document.
  std::optional<Message> next_indexed() {
    if (failed_ || !shared_) return std::nullopt;
    const PageOrder& order = *order_;
    while (next_pos_ < order.size()) {
      const std::size_t key = order[next_pos_];
      if (auto it = buffer_.find(key); it != buffer_.end()) {
        Result<T> result = std::move(it->second);
        buffer_.erase(it);
        return hand_out(key, std::move(result));
      }
      if (done_) {
        // Every sender is gone and this page never came.
        return hand_out(key,
                        fail(PdfError::decode("stream ended before page " + std::to_string(key) + " was delivered")));
      }
      // A consumer whose thread can be interrupted asks about every
      // kCallInterruptPollMs, whether pages keep arriving or it waits for
      // one; an interrupt cancels the stream, which ends here.
      std::optional<Message> msg;
      if (current_interrupt_check() != nullptr) {
        const auto poll = [&] {
          last_poll_ = std::chrono::steady_clock::now();
          if (shared_->call->poll_interrupt()) shared_->cancel_all();
        };
        if (std::chrono::steady_clock::now() - last_poll_ >= std::chrono::milliseconds(kCallInterruptPollMs)) poll();
        msg = shared_->channel.receive_polling(poll);
      } else {
        msg = shared_->channel.receive();
      }
      if (!msg) {
        if (shared_->call->cancelled()) return hand_out(key, fail(CallContext::cancelled_error()));
        done_ = true;
        continue;
      }
      // The page whose turn it is skips the buffer.
      if (msg->first == key) return hand_out(key, std::move(msg->second));
      buffer_.insert_or_assign(msg->first, std::move(msg->second));
    }
    return std::nullopt;
  }

  std::optional<Result<T>> next() {
    std::optional<Message> m = next_indexed();
    if (!m) return std::nullopt;
    return std::move(m->second);
  }

  // Stops a stream from any thread, also while its consumer waits in
  // next() on another: the workers let go as on a drop, and that next()
  // returns soon (an error for the page it waited for, or none). For a
  // consumer that blocks in next() on a thread of its own.
  class Stopper {
   public:
    void stop() const noexcept { shared_->cancel_all(); }

   private:
    friend class OrderedStream;
    explicit Stopper(std::shared_ptr<Shared> shared) noexcept : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
  };
  // Valid only for a stream not moved from.
  Stopper stopper() const noexcept { return Stopper(shared_); }

  // What dropping the stream does, early: no result is handed out after
  // it. Idempotent.
  void close() noexcept {
    failed_ = true;
    if (!shared_) return;
    shared_->cancel_all();
    buffer_.clear();
  }

 private:
  Message hand_out(std::size_t key, Result<T> result) {
    ++next_pos_;
    shared_->advance_window();
    if (!result) close();
    return Message(key, std::move(result));
  }

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<const PageOrder> order_;
  std::size_t next_pos_ = 0;
  std::map<std::size_t, Result<T>> buffer_;  // arrived before their turn
  bool done_ = false;                        // the channel was found closed
  bool failed_ = false;                      // an error was handed out, or closed
  // When the consumer last asked its interrupt check.
  std::chrono::steady_clock::time_point last_poll_ = std::chrono::steady_clock::now();
};

namespace detail {

// The weight of a result whose step measures none.
struct Weightless {
  template <class W, class T>
  std::size_t operator()(const W&, const T&) const noexcept {
    return 0;
  }
};

// A job for a thread of its own that nothing joins.
class DetachedTask {
 public:
  virtual ~DetachedTask() = default;
  virtual void run() noexcept = 0;
};

// Starts `task` on a new detached thread, which deletes it when done; with
// a stack of `stack_bytes` when that is not 0 (else the system's default).
// DecodeError "failed to spawn thread" when the thread cannot be started
// (the task is then destroyed here).
Result<void> spawn_detached(std::unique_ptr<DetachedTask> task, std::size_t stack_bytes = 0);

// What the workers of one stream share: the document, the order, the
// cursor, make_worker and step. Each worker is a detached thread of its
// own holding one reference; no thread waits for another. The last worker
// to finish lets go of the document, order and step, then closes the
// sending side, so the consumer sees the end only once nothing of the
// stream holds the document any more.
template <class T, class MakeWorker, class Step, class Weigh>
class StreamWork {
 public:
  using Worker = std::invoke_result_t<MakeWorker&>;

  // `workers` is the number of worker loops that will call work() or be
  // given up through finish().
  StreamWork(std::shared_ptr<typename OrderedStream<T>::Shared> shared, PDFDocument::Ptr doc,
             std::shared_ptr<const PageOrder> order, std::size_t workers, MakeWorker make_worker, Step step,
             Weigh weigh)
      : shared_(std::move(shared)),
        doc_(std::move(doc)),
        order_(std::move(order)),
        live_(workers),
        make_worker_(std::move(make_worker)),
        step_(std::move(step)),
        weigh_(std::move(weigh)) {}

  // One worker loop, run on its own thread.
  void work() noexcept {
    auto& shared = *shared_;
    try {
      const ScopedCall scope(shared.call);
      const PageOrder& order = *order_;
      std::optional<Worker> worker;
      while (!shared.cancel.load(std::memory_order_relaxed)) {
        const std::size_t pos = cursor_.fetch_add(1, std::memory_order_relaxed);
        if (pos >= order.size()) break;
        if (!shared.wait_for_window(pos)) break;
        const std::size_t index = order[pos];
        Result<T> result = guard_page([&]() -> Result<T> {
          const PageAdmission admitted(*shared.call->budget(), pos);
          if (!worker) worker.emplace((*make_worker_)());
          return (*step_)(*worker, *doc_, index);
        });
        // A page finished after the consumer gave up is dropped unsent.
        if (shared.cancel.load(std::memory_order_relaxed)) break;
        const std::size_t bytes = (result && worker) ? (*weigh_)(*worker, *result) : 0;
        if (!shared.channel.send(typename OrderedStream<T>::Message(index, std::move(result)), bytes)) {
          shared.cancel_all();
          break;
        }
      }
    } catch (...) {
      // Only a send that could not queue its message (out of memory) or a
      // wait that could not lock gets here. Its page is lost: the others
      // stop, and the consumer gets the DecodeError of a page that never
      // arrived in its turn.
      shared.cancel_all();
    }
    finish(1);
  }

  // `n` worker loops are over (or will never run). The last one lets go of
  // everything before the consumer can see the end: a stream consumed to
  // its end holds no document through its workers.
  void finish(std::size_t n) noexcept {
    if (live_.fetch_sub(n, std::memory_order_acq_rel) != n) return;
    step_.reset();
    weigh_.reset();
    make_worker_.reset();
    doc_.reset();
    order_.reset();
    shared_->channel.close_sender();
  }

 private:
  std::shared_ptr<typename OrderedStream<T>::Shared> shared_;
  PDFDocument::Ptr doc_;
  std::shared_ptr<const PageOrder> order_;
  std::atomic<std::size_t> cursor_{0};
  std::atomic<std::size_t> live_;
  std::optional<MakeWorker> make_worker_;
  std::optional<Step> step_;
  std::optional<Weigh> weigh_;
};

// One worker thread's task: its loop over the shared work.
template <class Work>
class StreamWorker final : public DetachedTask {
 public:
  explicit StreamWorker(std::shared_ptr<Work> work) noexcept : work_(std::move(work)) {}
  void run() noexcept override { work_->work(); }

 private:
  std::shared_ptr<Work> work_;
};

}  // namespace detail

// Starts an ordered stream over `order` (ascending page indices of `doc`)
// on min(threads, pages) worker threads (threads 0:
// default_thread_count()), each started detached with kWorkerStackBytes of
// stack. The first starts on the first page while the others are still
// being started; nothing waits for all of them. `make_worker()` builds a
// worker's state on its thread before its first page; `step(worker, doc,
// page_index)` answers that page's result. The pages work for `call` (the
// stream's only; null: a context of the stream's own) and share its budget,
// each running as its page at its position in `order`. Fails only when not
// even the first thread can be started (DecodeError "failed to spawn
// thread"); when a later one cannot, the threads already running take its
// pages.
template <class T, class MakeWorker, class Step, class Weigh = detail::Weightless>
Result<OrderedStream<T>> start_ordered_stream(PDFDocument::Ptr doc, PageOrder order, std::size_t threads,
                                              MakeWorker make_worker, Step step, Weigh weigh = {},
                                              std::shared_ptr<CallContext> call = nullptr) {
  using Stream = OrderedStream<T>;
  using Work = detail::StreamWork<T, MakeWorker, Step, Weigh>;
  auto shared = std::make_shared<typename Stream::Shared>();
  if (call) shared->call = std::move(call);
  auto shared_order = std::make_shared<const PageOrder>(std::move(order));
  if (shared_order->empty()) {
    shared->channel.close_sender();
    return Stream(std::move(shared), std::move(shared_order));
  }
  const std::size_t workers = std::min(threads == 0 ? default_thread_count() : threads, shared_order->size());
  // A full channel, and one more page in the hands of each worker.
  shared->window = kStreamChannelCapacity + workers;
  auto work = std::make_shared<Work>(shared, std::move(doc), shared_order, workers, std::move(make_worker),
                                     std::move(step), std::move(weigh));
  std::size_t started = 0;
  try {
    while (started < workers &&
           detail::spawn_detached(std::make_unique<detail::StreamWorker<Work>>(work), kWorkerStackBytes)) {
      ++started;
    }
  } catch (const std::bad_alloc&) {
    // No memory for one more task: as a thread that cannot be started.
  }
  if (started < workers) work->finish(workers - started);
  if (started == 0) return fail(PdfError::thread_start("none of the stream's workers could be started"));
  return Stream(std::move(shared), std::move(shared_order));
}

// ---------------------------------------------------------------- pages

// The analysed pages of a document, in page order.
using PageStream = OrderedStream<LTPage>;

// A page stream over the open document `doc` (it is shared, not copied)
// under `options` (its password is not read). Missing layout parameters
// take the defaults, so layout analysis always runs. Each page is stamped
// with page number index + 1 and kept in the document's page cache; a page
// that cannot be loaded as it is gives what takes its place (options.hpp,
// not cached), with a PageNotLoaded notice.
// `threads` 0: default_thread_count().
Result<PageStream> extract_pages_stream_from_doc(PDFDocument::Ptr doc, ExtractOptions options, std::size_t threads = 0);

// Opens a private copy of `data` with the options' password and caching,
// and streams it. When opening fails, data shorter than 8 bytes or without
// "%PDF-" at an offset below kPdfHeaderSearchBytes fails with SyntaxError
// "Invalid PDF header", other data with the opener's error; data that opens
// is read whatever its first bytes. Absent options: the
// defaults. With `opened`, the copy is shared with the caller too (to ask
// it about the file once the pages are read).
Result<PageStream> extract_pages_stream(ByteView data, std::optional<ExtractOptions> options,
                                        PDFDocument::Ptr* opened = nullptr);

// Every selected page of `doc`, collected from a stream over the document
// itself (whatever its first bytes: it opened), pages that cannot be
// loaded as what takes their place. The first error in page order ends the call
// with that error.
Result<std::vector<LTPage>> extract_pages_with_document(const PDFDocument::Ptr& doc,
                                                        std::optional<ExtractOptions> options, std::size_t threads = 0);

}  // namespace marlven

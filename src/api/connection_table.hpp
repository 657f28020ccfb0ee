#pragma once
// The connections a server is serving, shared with their threads, which may
// outlive the listener: the places taken, capped; the sockets to end when the
// server stops; and the threads that still run, to wait for.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>

namespace varnet {

class ConnectionTable {
 public:
  explicit ConnectionTable(std::size_t cap) : cap_(cap) {}

  // A connection's place and its thread, taken on the accepting thread.
  // Its place is freed before its socket closes, so a client that sees the
  // close finds the place free; its thread counts until it touches nothing
  // of the server's any more.
  class Entry {
   public:
    Entry(std::shared_ptr<ConnectionTable> table, int socket);
    Entry(Entry&& other) noexcept;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    Entry& operator=(Entry&&) = delete;
    ~Entry();  // frees the place and ends the thread's count, if not done yet

    void free_place();

   private:
    std::shared_ptr<ConnectionTable> table_;
    int socket_;
    bool place_held_ = true;
  };

  // Whether one more connection may be served now.
  bool has_room() const;

  // Ends the wait of every connection on its client, and at once that of
  // any taken from now on.
  void stop();

  // Until every thread has ended, or `limit` passes; false then.
  bool wait_for_threads(std::chrono::milliseconds limit);

 private:
  void enter(int socket);
  void leave_place(int socket);
  void end_thread();

  const std::size_t cap_;
  mutable std::mutex mutex_;
  std::condition_variable threads_ended_;
  std::set<int> sockets_;  // those whose place is held
  std::size_t threads_ = 0;
  bool stopped_ = false;
};

}  // namespace varnet

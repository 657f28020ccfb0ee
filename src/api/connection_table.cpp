/*
 * Tracks a server's open connections and the threads serving them, under one mutex. An Entry adds
 * its socket and counts its thread when made; free_place gives up the socket early, and the
 * destructor does so if still needed, then ends the thread's count. stop ends the listed
 * connections, and wait_for_threads sleeps until the count is zero.
 */
#include "api/connection_table.hpp"

#include "platform/sockets.hpp"

#include <utility>

namespace varnet {

ConnectionTable::Entry::Entry(std::shared_ptr<ConnectionTable> table, int socket)
    : table_(std::move(table)), socket_(socket) {
  table_->enter(socket_);
}

// The move leaves the other entry's table null, so its destructor does nothing and the thread is
// counted off once.
ConnectionTable::Entry::Entry(Entry&& other) noexcept
    : table_(std::move(other.table_)), socket_(other.socket_), place_held_(other.place_held_) {}

ConnectionTable::Entry::~Entry() {
  if (!table_) return;
  free_place();
  table_->end_thread();
}

void ConnectionTable::Entry::free_place() {
  if (!place_held_) return;
  place_held_ = false;
  table_->leave_place(socket_);
}

bool ConnectionTable::has_room() const {
  std::lock_guard lock(mutex_);
  return sockets_.size() < cap_;
}

void ConnectionTable::enter(int socket) {
  std::lock_guard lock(mutex_);
  sockets_.insert(socket);
  ++threads_;
  // A connection that enters after stop missed its loop, so it is ended here.
  if (stopped_) platform::end_connection(socket);
}

void ConnectionTable::leave_place(int socket) {
  std::lock_guard lock(mutex_);
  sockets_.erase(socket);
}

void ConnectionTable::end_thread() {
  std::lock_guard lock(mutex_);
  --threads_;
  threads_ended_.notify_all();
}

void ConnectionTable::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  // Still open: each socket leaves the table before it closes.
  for (const int socket : sockets_) platform::end_connection(socket);
}

bool ConnectionTable::wait_for_threads(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return threads_ended_.wait_for(lock, limit, [this] { return threads_ == 0; });
}

}  // namespace varnet

// Guarded<T>: a value that can only be reached with its mutex held.
//
//   Guarded<std::map<std::string, Session>> sessions;
//   {
//     auto s = sessions.lock();    // the mutex is held while `s` lives
//     s->erase(id);
//   }
//
// The engine keeps each of its tables in one, so no code path can forget the lock. A Locked
// handle must never live across a co_await: the engine's locks are held only for steps that
// never suspend, and are taken one after another rather than nested.
//
// Threads: any; the mutex is a plain std::mutex.
#ifndef VQ_CORE_NODE_GUARDED_H_
#define VQ_CORE_NODE_GUARDED_H_

#include <mutex>
#include <utility>

namespace vq::node {

template <class T>
class Guarded {
 public:
  // Holds the mutex from its making to its end.
  class Locked {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Guarded;
    Locked(std::mutex& m, T& value) : lock_(m), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Waits for the mutex. REQUIRES: the calling thread does not hold it already.
  Locked lock() { return Locked(mutex_, value_); }

 private:
  std::mutex mutex_;
  T value_;
};

}  // namespace vq::node

#endif  // VQ_CORE_NODE_GUARDED_H_

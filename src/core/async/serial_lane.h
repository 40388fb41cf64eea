#pragma once

#include <coroutine>
#include <deque>
#include <memory>
#include <utility>

namespace quorvel::core {

// Lets coroutines on the main thread take turns, one at a time, in the order they asked:
//
//   auto waiting = lane.turn();
//   auto turn = co_await waiting;
//   ... work that must not interleave with another turn's ...
//
// A turn ends when its `Turn` is released or destroyed; the next waiter resumes on the main
// executor. A waiter destroyed while it waits gives up its place.
class SerialLane {
 public:
  class Turn {
   public:
    Turn() = default;
    explicit Turn(SerialLane* lane) : lane_(lane) {}
    Turn(Turn&& other) noexcept : lane_(std::exchange(other.lane_, nullptr)) {}
    Turn& operator=(Turn&& other) noexcept {
      if (this != &other) {
        release();
        lane_ = std::exchange(other.lane_, nullptr);
      }
      return *this;
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { release(); }

    void release() {
      if (auto* lane = std::exchange(lane_, nullptr)) lane->pass();
    }

   private:
    SerialLane* lane_ = nullptr;
  };

  struct Waiter {
    std::coroutine_handle<> awaiting;
    bool abandoned = false;
  };

  class [[nodiscard]] Awaiter {
   public:
    explicit Awaiter(SerialLane& lane) : lane_(&lane) {}
    Awaiter(const Awaiter&) = delete;
    Awaiter& operator=(const Awaiter&) = delete;
    Awaiter(Awaiter&& other) noexcept : lane_(other.lane_), waiter_(std::move(other.waiter_)) {}
    ~Awaiter() {
      if (waiter_) waiter_->abandoned = true;
    }

    bool await_ready() {
      if (lane_->busy_) return false;
      lane_->busy_ = true;
      return true;
    }
    void await_suspend(std::coroutine_handle<> awaiting) {
      waiter_ = std::make_shared<Waiter>(Waiter{awaiting, false});
      lane_->waiters_.push_back(waiter_);
    }
    Turn await_resume() {
      waiter_.reset();
      return Turn(lane_);
    }

   private:
    SerialLane* lane_;
    std::shared_ptr<Waiter> waiter_;
  };

  SerialLane() = default;
  SerialLane(const SerialLane&) = delete;
  SerialLane& operator=(const SerialLane&) = delete;

  Awaiter turn() { return Awaiter(*this); }
  bool busy() const { return busy_; }

 private:
  // Hands the lane to the next waiter still waiting, or frees it.
  void pass();

  bool busy_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quorvel::core

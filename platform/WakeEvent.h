#pragma once

namespace pallador {

// A descriptor that an event loop watches for reading (on Windows an event
// handle its wait watches), made readable (signalled) from any thread by
// Signal and quiet again by Clear. Signalling allocates nothing and
// coalesces: any number of signals before a Clear read as one.
// Thread: Signal from any thread; Clear and Fd (Handle) on the watching thread.
class TWakeEvent {
 public:
  TWakeEvent();  // throws std::system_error when the system refuses one
  ~TWakeEvent();
  TWakeEvent(const TWakeEvent&) = delete;
  TWakeEvent& operator=(const TWakeEvent&) = delete;

  void Signal() noexcept;
  void Clear() noexcept;
#ifdef _WIN32
  void* Handle() const noexcept { return Handle_; }  // a manual-reset event

 private:
  void* Handle_ = nullptr;
#else
  int Fd() const noexcept { return Fd_; }

 private:
  int Fd_ = -1;
#endif
};

}  // namespace pallador

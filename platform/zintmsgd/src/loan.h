// The buffer that the application processor lends for log lines.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ravix::zintmsgd {

struct LoanRequest {
  int32_t heapid;
  uint32_t ion_flags;
  uint32_t size;
};

// Both operations are reverse calls, which log: hold no lock that the sink takes.
class Loan {
 public:
  // Which of the two forms of the memory interface it goes through.
  enum class Form { Narrow, Wide };

  // Borrows the buffer and pins its mapping.
  [[nodiscard]] int take(Form form, const LoanRequest& request);
  // Leaves the loan empty even when the application cannot be told. Harmless on an empty one.
  void give_back();

  [[nodiscard]] std::byte* data() const;
  [[nodiscard]] uint32_t size() const { return size_; }
  [[nodiscard]] uint64_t application_address() const { return application_address_; }

 private:
  [[nodiscard]] int borrow(const LoanRequest& request);
  [[nodiscard]] int pin();

  Form form_ = Form::Narrow;
  uint32_t size_ = 0;
  uint64_t address_ = 0;
  uint64_t application_address_ = 0;
  bool pinned_ = false;
};

}  // namespace ravix::zintmsgd

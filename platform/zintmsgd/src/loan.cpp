/*
 * Borrows a buffer from the application processor, pins its mapping and later undoes both. A take
 * stores the form and size first, because the later steps read them from the object. Borrowing
 * fills in both sides' addresses, and pinning uses the local one; if the pin fails, the buffer
 * goes back before the code is returned.
 */
#include "loan.h"

#include "ZAL/apps_mem.h"
#include "ZAL/process.h"
#include "base/arithmetic.h"
#include "base/error.h"
#include "dsp_ptr.h"
#include "wire/mapping.h"

namespace ravix::zintmsgd {

int Loan::take(Form form, const LoanRequest& request) {
  form_ = form;
  size_ = request.size;
  RAVIX_TRY(borrow(request));
  const int code = pin();
  if (code != OMN_SUCCESS) give_back();
  return code;
}

int Loan::borrow(const LoanRequest& request) {
  if (form_ == Form::Wide) {
    return apps_mem_request_map64(request.heapid, request.ion_flags, RAVIX_MAP_STATIC, 0, size_,
                                  &application_address_, &address_);
  }
  uint32_t theirs = 0;
  uint32_t ours = 0;
  RAVIX_TRY(apps_mem_request_map(request.heapid, request.ion_flags, RAVIX_MAP_STATIC, 0,
                                 static_cast<int32_t>(size_), &theirs, &ours));
  application_address_ = theirs;
  address_ = ours;
  return OMN_SUCCESS;
}

int Loan::pin() {
  // The pin takes a 32-bit address, so a Wide loan mapped at 0x100000000 or above is refused.
  if (address_ == 0 || !fits_u32(address_)) return fail(OMN_ERR_NORPCMEMORY);
  RAVIX_TRY(zint_addref_mmap(static_cast<uint32_t>(address_), size_, RAVIX_MAP_STATIC));
  pinned_ = true;
  return OMN_SUCCESS;
}

void Loan::give_back() {
  const auto address = static_cast<uint32_t>(address_);
  if (pinned_) zint_release_mmap(address, size_);
  // A buffer that was borrowed but not pinned is still unmapped, while an empty loan makes no
  // call.
  if (pinned_ || application_address_ != 0) {
    if (form_ == Form::Wide) {
      apps_mem_request_unmap64(address_, size_);
    } else {
      apps_mem_request_unmap(address, static_cast<int32_t>(size_));
    }
  }
  *this = {};
}

std::byte* Loan::data() const { return dsp_pointer<std::byte>(static_cast<uint32_t>(address_)); }

}  // namespace ravix::zintmsgd

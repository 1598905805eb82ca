// The pages that the heaps and the loader's pool hold on loan from the application processor.
//
// The application names the memory that it lends, and the PD maps what it is told. An answer that
// names pages which the PD holds already would put two sections, or a section and the pool, on the
// same memory, and the heap would then destroy itself. The root PD cannot tell: it checks only that
// the memory is the application's, and other users may map the same pages twice. So each loan is
// checked here as soon as its answer comes, before anything maps it or adds it to the pool.
#pragma once

#include <cstdint>

namespace ravix::hprt {

// Records a loan that the application has just made. OMN_ERR_ALREADYMAPPED when any of its pages
// is held already, whatever the stream id, and OMN_ERR_NORPCMEMORY without room for the record;
// then nothing is recorded, and the loan has gone back to the application. Unless it starts where
// a held loan does: the application knows a loan by the address it answered, and would take the
// held one in its place. Such a loan is only dropped.
[[nodiscard]] int hold_loan(uint64_t iova, uint32_t length);

// Gives a held loan back to the application, and forgets it once it has gone. While the answer is
// awaited, a new loan may overlap it; if the return fails, it is held as before.
int give_back_loan(uint64_t iova, uint64_t length);

}  // namespace ravix::hprt

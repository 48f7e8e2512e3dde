// Giving memory back to the system after a request that left a large peak:
// the free heap, and the pages of the main thread's stack below the current
// frame.
#pragma once

namespace varnix {

// Finds the lowest address the main thread's stack may grow to; called once
// per process, on the main thread, before give_back_memory. On any other
// thread the stack is left alone afterwards.
void find_stack();

// Gives the free heap and the stack below this frame (but for a margin)
// back to the system.
void give_back_memory();

}  // namespace varnix

#pragma once

/// Gives the memory the process has freed back to the system. Each thread allocates from an arena of its
/// own, and the freed small blocks of large work (a table's rows, a file's lookup answers) otherwise stay
/// reserved there while the next large block is taken elsewhere, so that the peak is the sum of both.
void ReturnFreedMemory();

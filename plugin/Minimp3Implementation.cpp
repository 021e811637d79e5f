// minimp3's decoder, compiled on its own so that its locals can start zeroed (see
// CMakeLists.txt): a damaged frame can make it read scratch memory that it has not written,
// and zeroed memory makes such a frame decode the same way on every read.
#define MINIMP3_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <minimp3.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

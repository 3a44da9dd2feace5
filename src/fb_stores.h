/*
 * fb_stores.h: the framebuffer's stores, fb_stores, the processor's
 * path chosen at build time. Part of animation.cpp, file-local to it;
 * included by the writer. A new processor's path is one more file with
 * the calls of fb_stores_generic.h and one more case here;
 * TOSSUP_GENERIC_STORES builds the generic path on any machine.
 *
 * The variants that the tests build fb_coin_test, fb_exact_test and
 * fb_writer_test with once more, each where the compiler meets its
 * condition (tests/CMakeLists.txt reads this list): the generic path, the
 * oracle of the others, wherever the processor has a path of its own,
 * and the SSE2 stores, for an x86 processor without AVX:
 *   variant GENERIC where defined(__SSE2__) || defined(__s390x__)
 *   variant SSE2 where defined(__SSE2__)
 */
#ifndef TOSSUP_FB_STORES_H
#define TOSSUP_FB_STORES_H

#include "fb_stores_generic.h"

#if defined(TOSSUP_GENERIC_STORES)
namespace { namespace fb_stores = fb_generic_stores; }
#elif defined(__SSE2__)
#include "fb_stores_x86.h"
namespace { namespace fb_stores = fb_x86_stores; }
#elif defined(__s390x__)
#include "fb_stores_s390x.h"
namespace { namespace fb_stores = fb_s390x_stores; }
#else
namespace { namespace fb_stores = fb_generic_stores; }
#endif

#endif

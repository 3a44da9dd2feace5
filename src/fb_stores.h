/*
 * fb_stores.h: the framebuffer's stores, fb_stores, the processor's
 * path chosen at build time. Part of animation.cpp, file-local to it;
 * included by the writer. A new processor's path is one more file with
 * the calls of fb_stores_generic.h and one more case here;
 * TOSSUP_GENERIC_STORES builds the generic path on any machine (the
 * CMake option of that name, for the whole build, makes every store
 * one that the sanitizers check). The tests build their store variants
 * where this choice differs from them (tests/CMakeLists.txt).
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

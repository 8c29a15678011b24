/*
 * Picks the inflater at build time: ISA-L's where CELDO_HAVE_ISAL is set, otherwise zlib's.
 */
#include "zip/stream_inflate.h"

namespace zipfile {

std::unique_ptr<StreamInflater> makeStreamInflater(CompressedSource source) {
#if CELDO_HAVE_ISAL
  return makeIsalInflater(std::move(source));
#else
  return makeZlibInflater(std::move(source));
#endif
}

}  // namespace zipfile

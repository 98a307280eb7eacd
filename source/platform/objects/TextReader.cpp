/*
 * Holds only TTextReader's class macro, as its reading methods are pure virtual.
 */
#include "platform/objects/TextReader.h"

namespace Korvane::Platform {

KORVANE_IMPLEMENT_CLASS(TTextReader, "System.Classes")

}  // namespace Korvane::Platform

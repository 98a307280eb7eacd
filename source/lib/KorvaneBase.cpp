// Anchor of the framework library; the subsystems add their own sources.
#include "KorvaneBase.h"

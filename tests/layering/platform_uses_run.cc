// Must not compile: the platform layer uses nothing of the run.
#include "run/messages.h"

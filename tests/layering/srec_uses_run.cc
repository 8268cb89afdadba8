// Must not compile: the encoder uses nothing of the run.
#include "run/settings.h"

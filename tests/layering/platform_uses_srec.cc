// Must not compile: the platform layer uses nothing of the encoder.
#include "srec/records.h"

// The file readers and the replacing writer live in the foundation layer,
// where the PKI code can reach them too.
#pragma once

#include "foundation/ZelFile.h"

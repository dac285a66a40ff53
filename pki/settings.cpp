#include "pki/settings.h"

VantorSettings g_settings;
ZelProperties g_oidMap;

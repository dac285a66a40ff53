// Trust-list loader: downloads a trust-service status list and stores its
// service certificates in the CA directory.
#pragma once

#include <cstdint>

// Returns 0 or one of VANTOR_ERROR_TSL_DOWNLOAD .. VANTOR_ERROR_CACERT_DIR_NOT_SET.
uint32_t load_tsl(const char* url);

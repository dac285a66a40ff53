// Trust-list loader: downloads a trust-service status list (ETSI TS 119 612,
// the v2 layout of ETSI TS 102 231) and stores the certificate of every
// listed service in the CA directory, where the next CA-store load finds it.
#pragma once

#include <cstdint>

// Downloads the list at url (https:// only) and writes each service
// certificate as "<caCertDir>/<common name>.cer", holding the list's base64
// text of it. Returns 0 or one of VANTOR_ERROR_TSL_DOWNLOAD ..
// VANTOR_ERROR_CACERT_DIR_NOT_SET (caCertDir null or empty). Never throws.
uint32_t load_tsl(const char* url, const char* caCertDir);

// Placeholder until the trust-list loader is built: every request fails as
// a download failure.
#include "foundation/ZelLogger.h"
#include "pki/tsl.h"
#include "vantor.h"

uint32_t load_tsl(const char* /*url*/) {
    // The address is not logged here: it may carry credentials.
    g_logger.error(static_cast<int>(VANTOR_ERROR_TSL_DOWNLOAD), "load_tsl", "Trust-list download is not available");
    return VANTOR_ERROR_TSL_DOWNLOAD;
}

// Flows for file types whose support is not built yet: each refuses the
// file as a type without a flow.
#include "foundation/ZelLogger.h"
#include "service/flows.h"

namespace {
uint32_t noFlow(const char* name) {
    g_logger.error(0, name, "No flow for this file type");
    return VANTOR_ERROR_INVALID_FILE;
}
}  // namespace

uint32_t verify_pdf(VerifyContext*, SignerList**, TS_INFO**) { return noFlow("verify_pdf"); }
uint32_t verify_m7m(VerifyContext*, SignerList**, TS_INFO**) { return noFlow("verify_m7m"); }

uint32_t getFrom_pdf(ReadContext*, const char*) { return noFlow("getFrom_pdf"); }
uint32_t getFrom_m7m(ReadContext*, const char*) { return noFlow("getFrom_m7m"); }

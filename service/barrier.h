// The exception barrier of the exported functions.
#pragma once

#include <cstdint>

#include "foundation/ZelLogger.h"
#include "foundation/asn1/CASN1Exception.h"
#include "vantor.h"

// Runs body and returns its result; every exception becomes
// VANTOR_ERROR_GENERIC with one "__CATCH" line, so none crosses the C
// boundary.
template <typename F>
uint32_t barrier(F&& body) {
    try {
        return body();
    } catch (long v) {
        g_logger.error(0, "__CATCH", "Unexpected Long Exception: %d", static_cast<int>(v));
    } catch (const CASN1Exception& e) {
        g_logger.error(0, "__CATCH", "Unexpected ASN1 Exception: %s", e.getMessage());
    } catch (...) {
        g_logger.error(0, "__CATCH", "Unexpected Exception");
    }
    return VANTOR_ERROR_GENERIC;
}

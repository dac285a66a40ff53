// Option setters of the four families (bodies of the exported setters,
// with their trace lines but without the exception barrier).
#pragma once

#include <cstdint>

#include "service/contexts.h"

uint32_t global_set(int32_t option, intptr_t value);
uint32_t sign_set(SignContext* ctx, int32_t option, intptr_t value);
uint32_t verify_set(VerifyContext* ctx, int32_t option, intptr_t value);
uint32_t read_set(ReadContext* ctx, int32_t option, intptr_t value);

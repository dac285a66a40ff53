// The DER object model in one include: values, constructed values,
// primitive types and the layer's exceptions.
#pragma once

#include "foundation/asn1/CASN1Content.h"
#include "foundation/asn1/CASN1Exception.h"
#include "foundation/asn1/CASN1Object.h"
#include "foundation/asn1/CASN1Primitives.h"
#include "foundation/asn1/CASN1Sequence.h"

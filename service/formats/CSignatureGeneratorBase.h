// The signature generator interface.
#pragma once

class CSignatureGeneratorBase {
public:
    virtual ~CSignatureGeneratorBase() = default;
};

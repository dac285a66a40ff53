/*
 * Maps configuration-file keys to option numbers: the constructor fills the map once per table,
 * which applyConfigFile builds anew for each file, and lookup only reads it.
 */
#include "service/optiontable.h"

#include "vantor.h"

// Only these keys can be set from a file; options such as the PIN or the PKCS11 module have no key
// here.
COptionTable::COptionTable()
    : m_options{
          {"cacertdir", VANTOR_OPT_CACERT_DIR},
          {"logfile", VANTOR_OPT_LOGFILE},
          {"loglevel", VANTOR_OPT_LOGLEVEL},
          {"slot", VANTOR_OPT_SLOT},
          {"alias", VANTOR_OPT_ALIAS},
          {"cades", VANTOR_OPT_CADES},
          {"detached", VANTOR_OPT_DETACHED},
          {"inputfile", VANTOR_OPT_INPUTFILE},
          {"outputfile", VANTOR_OPT_OUTPUTFILE},
          {"inputfiletype", VANTOR_OPT_INPUTFILE_TYPE},
          {"tsaurl", VANTOR_OPT_TSA_URL},
          {"tsapassword", VANTOR_OPT_TSA_PASSWORD},
          {"revocation", VANTOR_OPT_REVOCATION},
          {"plaintext", VANTOR_OPT_PLAINTEXT},
          {"proxy", VANTOR_OPT_PROXY},
          {"proxyport", VANTOR_OPT_PROXY_PORT},
          {"pdfsubfilter", VANTOR_OPT_PDF_SUBFILTER},
          {"pdfname", VANTOR_OPT_PDF_NAME},
          {"pdfreason", VANTOR_OPT_PDF_REASON},
          {"pdflocation", VANTOR_OPT_LOCATION},
          {"timeout", VANTOR_OPT_TIMEOUT},
          {"oidmap", VANTOR_OPT_OID_MAP_FILE},
          {"tsausername", VANTOR_OPT_TSA_USERNAME},
      } {}

int32_t COptionTable::lookup(const char* key) const {
    // A null key answers 0 like an unknown one, and the caller passes 0 on to its setter.
    if (!key) return 0;
    auto it = m_options.find(key);
    return it == m_options.end() ? 0 : it->second;
}

// Process-wide state loaded by the sign and verify inits and released by
// vantor_cleanup.
#pragma once

// Loads the OID display-name map while it is empty and the CA directory
// while the CA store is empty, one init at a time. initName is the calling
// init's exported name.
void loadSharedState(const char* initName);

// Empties the CA store so that the next init loads the directory again.
void releaseSharedState();

// The library's version as "major.minor.patch.build".
const char* libraryVersionText();

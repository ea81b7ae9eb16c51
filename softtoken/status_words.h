// Status words the software token answers with.
#pragma once

#include <cstdint>

namespace softtoken {

enum StatusWord : uint16_t {
  kSwOk = 0x9000,
  kSwWrongLength = 0x6700,      // malformed command: lengths, form, truncation
  kSwWrongData = 0x6A80,        // well-formed command with data the token rejects
  kSwInsNotSupported = 0x6D00,  // unknown instruction
  kSwClaNotSupported = 0x6E00,  // class byte not allowed for the instruction
  kSwUnknown = 0x6F00,          // internal failure (store or crypto)
  // Objects of the applications.
  kSwFileNotFound = 0x6A82,     // no file of that name
  kSwExists = 0x6A89,           // an object of that name exists already
  kSwMoreData = 0x6A9E,         // a list or certificate continues: send the same command again
  kSwOutsideFile = 0x6B00,      // offset or length outside the file
  kSwUnsupportedAlgorithm = 0x6A81,  // an algorithm the token does not offer (SM1, SSF33)
  kSwReferenceNotFound = 0x6A88,     // no such application, container, certificate, session key or agreement
  kSwNotInitialised = 0x6985,        // a stream, MAC or digest step without its initialisation
  kSwNotLoggedIn = 0x6982,           // the PIN (or device authentication) that the command needs is missing
  kSwTokenFull = 0x6A84,             // no room: free space, session keys, agreements, objects
};

}  // namespace softtoken

// The stand-in SKF library's control block: what the binding tests set up (name lists, results of
// the open steps, keys) and what they read back (names opened, handles received, live objects).
#pragma once

#include "skf_types.h"

namespace standin {

constexpr ULONG kListCapacity = 600;

struct Control {
  // Name lists returned by the three enumerations, `*_size` bytes each (the final NULs included).
  char devices[kListCapacity];
  ULONG devices_size;
  char applications[kListCapacity];
  ULONG applications_size;
  char containers[kListCapacity];
  ULONG containers_size;
  bool enum_dev_writes;  // false: SKF_EnumDev answers SAR_OK without touching the buffer

  // Results forced on the open steps and on signing (SAR_OK: behave normally).
  ULONG enum_dev_result, connect_result, enum_app_result, open_app_result, enum_con_result, open_con_result;
  ULONG sign_result;

  // Objects open right now, and every close call ever made.
  int connected, open_applications, open_containers, open_digests;
  int close_calls;
  char connected_name[kListCapacity], application_name[kListCapacity], container_name[kListCapacity];

  // The container's key pairs and the user PIN.
  unsigned char sign_private[32], sign_public[64], enc_private[32], enc_public[64];
  char user_pin[64];
  ULONG retries_left;
  bool pin_verified;

  // What the last forwarded call received.
  const void *last_handle;
  ULONG last_pin_type;
  ULONG digest_updates;
  ULONG digest_update_sizes[16];
};

}  // namespace standin

extern "C" standin::Control *standin_control();

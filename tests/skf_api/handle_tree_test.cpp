// The ownership tree behind the handles: lookup by address, first match, kinds kept apart,
// releases that take everything below them.
#include <gtest/gtest.h>

#include "skf_handles.h"

namespace {

using namespace vel;

// NewApplication reads the application id from the last two bytes, big-endian, so 0x12, 0x34 gives
// 0x1234 in the first test.
const std::uint8_t kOpenAnswer[10] = {1, 2, 3, 4, 5, 6, 7, 8, 0x12, 0x34};

class HandleTree : public ::testing::Test {
 protected:
  // Releases devices one at a time until the global list is empty, so the next test starts with no
  // sessions; the loop only ends because ReleaseDevice takes the device out of the list.
  void TearDown() override {
    while (CscDevice* device = DeviceSessions().First()) ReleaseDevice(device);
  }
};

// Each new object copies its ids from its owner: the container takes the application's id and the
// key takes the container's id.
TEST_F(HandleTree, ObjectsTakeTheirOwnersIds) {
  CscDevice* device = RegisterDevice(new CscDevice("TOKEN-1"));
  CscApplication* app = NewApplication(*device, kOpenAnswer, "APP");
  EXPECT_EQ(app->appId, 0x1234u);
  EXPECT_EQ(app->appId16, 0x1234);
  EXPECT_EQ(app->pinVerified, 0u);
  CscContainer* con = NewContainer(*app, 7, "CON");
  EXPECT_EQ(con->appId, 0x1234u);
  CscKey* key = NewKey(*con, 3, 0x401);
  EXPECT_EQ(key->kind, kHandleKey);
  EXPECT_EQ(key->containerId, 7u);
  EXPECT_EQ(key->chunkLimit, 192u);
  EXPECT_EQ(NewMac(*con, 3, 0x410)->kind, kHandleMac);
  EXPECT_EQ(NewDigest(*device, 1)->kind, kHandleDigest);
}

// A Find call returns the handle only when it sits in a list of its own kind, and it fills in the
// owners it was given pointers for; null owner pointers are accepted.
TEST_F(HandleTree, LookupsFindOwnersAndKeepKindsApart) {
  CscDevice* device = RegisterDevice(new CscDevice("TOKEN-1"));
  CscApplication* app = NewApplication(*device, kOpenAnswer, "APP");
  CscContainer* con = NewContainer(*app, 7, "CON");
  CscKey* key = NewKey(*con, 3, 0x401);
  CscDigest* digest = NewDigest(*device, 1);

  CscDevice* owner_device = nullptr;
  CscApplication* owner_app = nullptr;
  CscContainer* owner_con = nullptr;
  EXPECT_EQ(FindKey(key, &owner_con, &owner_app, &owner_device), key);
  EXPECT_EQ(owner_con, con);
  EXPECT_EQ(owner_app, app);
  EXPECT_EQ(owner_device, device);
  EXPECT_EQ(FindDigest(digest, &owner_device), digest);

  // Each lookup searches only its own kind of list.
  EXPECT_EQ(FindApplication(key, nullptr), nullptr);
  EXPECT_EQ(FindDevice(app), nullptr);
  EXPECT_EQ(FindContainer(app, nullptr, nullptr), nullptr);
  EXPECT_EQ(FindMac(key, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(FindKey(digest, nullptr, nullptr, nullptr), nullptr);
  // A null handle is found in no list.
  EXPECT_EQ(FindDevice(nullptr), nullptr);
}

// The two devices share one serial but are separate sessions, each with its own application,
// container and key.
TEST_F(HandleTree, ReleasingAnOwnerInvalidatesEverythingBelowOnly) {
  CscDevice* first = RegisterDevice(new CscDevice("TOKEN-1"));
  CscDevice* second = RegisterDevice(new CscDevice("TOKEN-1"));
  CscApplication* app1 = NewApplication(*first, kOpenAnswer, "APP");
  CscKey* key1 = NewKey(*NewContainer(*app1, 1, "CON"), 1, 0x401);
  CscApplication* app2 = NewApplication(*second, kOpenAnswer, "APP");
  CscKey* key2 = NewKey(*NewContainer(*app2, 1, "CON"), 1, 0x401);

  ReleaseDevice(first);
  EXPECT_EQ(FindDevice(first), nullptr);
  EXPECT_EQ(FindApplication(app1, nullptr), nullptr);
  EXPECT_EQ(FindKey(key1, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(FindApplication(app2, nullptr), app2) << "the other session on the same token stays valid";
  EXPECT_EQ(FindKey(key2, nullptr, nullptr, nullptr), key2);
}

// Two applications with the same name are distinct objects, and releasing by name removes every
// match, not just the first.
TEST_F(HandleTree, ReleaseByNameTakesEveryObjectOfThatName) {
  CscDevice* device = RegisterDevice(new CscDevice("TOKEN-1"));
  CscApplication* a = NewApplication(*device, kOpenAnswer, "APP");
  CscApplication* b = NewApplication(*device, kOpenAnswer, "APP");
  CscApplication* other = NewApplication(*device, kOpenAnswer, "OTHER");
  EXPECT_NE(a, b);
  ReleaseApplicationsByName(*device, "APP");
  EXPECT_EQ(FindApplication(a, nullptr), nullptr);
  EXPECT_EQ(FindApplication(b, nullptr), nullptr);
  EXPECT_EQ(FindApplication(other, nullptr), other);

  CscContainer* c1 = NewContainer(*other, 1, "C");
  CscContainer* c2 = NewContainer(*other, 2, "C");
  CscContainer* keep = NewContainer(*other, 3, "D");
  ReleaseContainersByName(*other, "C");
  EXPECT_EQ(FindContainer(c1, nullptr, nullptr), nullptr);
  EXPECT_EQ(FindContainer(c2, nullptr, nullptr), nullptr);
  EXPECT_EQ(FindContainer(keep, nullptr, nullptr), keep);
}

TEST_F(HandleTree, ListsKeepCreationOrder) {
  CscDevice* device = RegisterDevice(new CscDevice("TOKEN-1"));
  CscApplication* first = NewApplication(*device, kOpenAnswer, "A");
  CscApplication* second = NewApplication(*device, kOpenAnswer, "B");
  // Next carries on from where First left the list's cursor, so the two calls must come in this
  // order.
  EXPECT_EQ(device->applications.First(), first);
  EXPECT_EQ(device->applications.Next(), second);
  ReleaseApplication(*device, first);
  // After the head is released, the next object becomes the head.
  EXPECT_EQ(device->applications.First(), second);
}

}  // namespace

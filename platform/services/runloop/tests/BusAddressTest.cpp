// The form of a D-Bus address list, which tells a variable that holds no
// address from one whose bus is not there.
#include "services/runloop/BusAddress.h"

#include <gtest/gtest.h>

namespace {

struct Row {
  const char* text;
  bool isAddress;
};

TEST(BusAddressTest, TellsAnAddressListFromOtherText) {
  const Row rows[] = {
      {"unix:path=/run/user/1000/bus", true},
      {"unix:abstract=/tmp/dbus-XXXX,guid=0123456789abcdef0123456789abcdef", true},
      {"tcp:host=localhost,port=4000", true},
      {"unix:", true},  // the form holds; what the transport needs is the client's to say
      {"unix:path=/tmp/with%20space", true},
      {"some-transport:key=", true},
      {"unix:path=/a;unix:path=/b", true},
      {"garbage;unix:path=/run/user/1000/bus", true},  // one address is enough to try
      {"unix:path=/run/user/1000/bus;", true},
      {"garbage", false},
      {"garbage;more garbage", false},
      {":", false},
      {":path=/x", false},
      {"unix", false},
      {"unix:path", false},
      {"unix:=value", false},
      {"unix:path=/x,", false},
      {"unix:path=/x,,guid=1", false},
      {"unix:path=%zz", false},
      {"unix:path=/x%2", false},
      {"un,ix:path=/x", false},
      {";", false},
  };
  for (const Row& row : rows) EXPECT_EQ(vx::notify::isBusAddress(row.text), row.isAddress) << row.text;
}

}  // namespace

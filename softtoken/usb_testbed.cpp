/*
 * Builds and serves the emulated USB machine on a umockdev testbed. create makes the testbed, the
 * UeventSender and the root hub; add_disk and add_serial each take the next slot and chain add
 * calls, each child named under the path its parent returned, to lay out one device tree, and
 * remove tears it down leaf first. Disk nodes are served by on_ioctl, which umockdev calls with
 * the ScsiTarget registered in attach_sg; it turns SG_IO headers into ScsiTarget::handle calls and
 * writes status, sense and residual back. create must succeed before any other call, since every
 * other method uses tb_ and events_.
 */
#include "usb_testbed.h"

#include <scsi/sg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <umockdev.h>

namespace softtoken {

namespace {

constexpr int kSgVersion = 30536;
// Upper bound on dxfer_len; a larger SG_IO request is refused with EINVAL before any buffer is
// resolved.
constexpr size_t kMaxTransfer = 1u << 20;

// Cuts s to width characters or pads it with spaces, for the fixed-width SCSI vendor and model
// fields: padded("ab", 4) is "ab  ".
std::string padded(const std::string& s, size_t width) {
  std::string out = s.substr(0, width);
  out.resize(width, ' ');
  return out;
}

// "sda", ..., "sdz", "sdaa", ...
std::string disk_name(unsigned index) {
  std::string suffix;
  // Bijective base 26: index 0 gives n = 1, then --n = 0, "sda"; index 25 gives "sdz"; index 26
  // gives n = 27, --n = 26 -> 'a', n = 1, then --n = 0 -> 'a', so "sdaa".
  unsigned n = index + 1;
  while (n > 0) {
    --n;
    suffix.insert(suffix.begin(), static_cast<char>('a' + n % 26));
    n /= 26;
  }
  return "sd" + suffix;
}

void complete(UMockdevIoctlClient* client, long result, int err) {
  umockdev_ioctl_client_complete(client, result, err);
}

// Owns one resolved argument buffer and unrefs it at scope end, so each early return below
// releases whatever was resolved so far.
struct Resolved {
  UMockdevIoctlData* data = nullptr;
  ~Resolved() {
    if (data) g_object_unref(data);
  }
};

// Serves SG_IO on a node of an emulated disk (runs on umockdev's worker thread).
gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
  // user is the raw ScsiTarget pointer given in attach_sg; keepalive_ holds the target while the
  // handlers exist.
  auto* target = static_cast<ScsiTarget*>(user);
  const gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  GError* err = nullptr;
  if (request == SG_GET_VERSION_NUM) {
    Resolved v;
    v.data = umockdev_ioctl_data_resolve(arg, 0, sizeof(int), &err);
    if (!v.data) {
      g_clear_error(&err);
      complete(client, -1, EFAULT);
      return TRUE;
    }
    int version = kSgVersion;
    std::memcpy(v.data->data, &version, sizeof version);
    complete(client, 0, 0);
    return TRUE;
  }
  if (request != SG_IO) {
    complete(client, -1, ENOTTY);
    return TRUE;
  }
  Resolved hdr, cdb, data, sense;
  hdr.data = umockdev_ioctl_data_resolve(arg, 0, sizeof(sg_io_hdr_t), &err);
  if (!hdr.data) {
    g_clear_error(&err);
    complete(client, -1, EFAULT);
    return TRUE;
  }
  sg_io_hdr_t h;
  std::memcpy(&h, hdr.data->data, sizeof h);
  // Only the 'S' interface, no scatter list and a CDB of 1 to 16 bytes are accepted.
  if (h.interface_id != 'S' || h.iovec_count != 0 || h.cmd_len == 0 || h.cmd_len > 16 ||
      h.dxfer_len > kMaxTransfer) {
    complete(client, -1, EINVAL);
    return TRUE;
  }
  // The CDB is resolved through the pointer field inside the resolved header, so umockdev reads it
  // from the client's memory.
  cdb.data = umockdev_ioctl_data_resolve(hdr.data, offsetof(sg_io_hdr_t, cmdp), h.cmd_len, &err);
  if (!cdb.data) {
    g_clear_error(&err);
    complete(client, -1, EFAULT);
    return TRUE;
  }
  DataDirection dir = DataDirection::None;
  if (h.dxfer_direction == SG_DXFER_TO_DEV) dir = DataDirection::ToDevice;
  // Both SG_DXFER_FROM_DEV and SG_DXFER_TO_FROM_DEV map to FromDevice; any other direction,
  // SG_DXFER_NONE included, passes no buffer.
  if (h.dxfer_direction == SG_DXFER_FROM_DEV || h.dxfer_direction == SG_DXFER_TO_FROM_DEV)
    dir = DataDirection::FromDevice;
  size_t len = 0;
  if (dir != DataDirection::None && h.dxfer_len > 0) {
    data.data = umockdev_ioctl_data_resolve(hdr.data, offsetof(sg_io_hdr_t, dxferp), h.dxfer_len, &err);
    if (!data.data) {
      g_clear_error(&err);
      complete(client, -1, EFAULT);
      return TRUE;
    }
    len = h.dxfer_len;
  }
  // A nonzero r.error fails the whole ioctl with that errno and leaves the header untouched;
  // otherwise the SCSI status goes into the header and the ioctl itself succeeds.
  const ScsiResult r = target->handle(cdb.data->data, h.cmd_len, dir, data.data ? data.data->data : nullptr, len);
  if (r.error != 0) {
    complete(client, -1, r.error);
    return TRUE;
  }
  h.status = r.status;
  // The status shifted right by one: CHECK CONDITION 0x02 gives 0x01.
  h.masked_status = static_cast<unsigned char>(r.status >> 1);
  h.msg_status = 0;
  h.host_status = 0;
  h.driver_status = r.sense.empty() ? 0 : 0x08;  // DRIVER_SENSE
  h.sb_len_wr = 0;
  // Sense bytes are copied only when the client offered a buffer, capped at mx_sb_len; a buffer
  // that cannot be resolved leaves sb_len_wr at 0.
  if (!r.sense.empty() && h.mx_sb_len > 0) {
    sense.data = umockdev_ioctl_data_resolve(hdr.data, offsetof(sg_io_hdr_t, sbp), h.mx_sb_len, &err);
    g_clear_error(&err);
    if (sense.data) {
      const size_t n = std::min<size_t>(h.mx_sb_len, r.sense.size());
      std::memcpy(sense.data->data, r.sense.data(), n);
      h.sb_len_wr = static_cast<unsigned char>(n);
    }
  }
  // Requested length minus what the target moved, never negative: 512 requested and 200
  // transferred gives 312, and a transfer above len gives 0.
  h.resid = static_cast<int>(len - std::min(len, r.transferred));
  h.duration = 1;
  h.info = r.status != 0 ? SG_INFO_CHECK : SG_INFO_OK;
  // Copy back the scalar fields only: the pointer fields now hold our local
  // copies, which umockdev maps back to the client's addresses.
  auto* live = reinterpret_cast<sg_io_hdr_t*>(hdr.data->data);
  live->status = h.status;
  live->masked_status = h.masked_status;
  live->msg_status = h.msg_status;
  live->host_status = h.host_status;
  live->driver_status = h.driver_status;
  live->sb_len_wr = h.sb_len_wr;
  live->resid = h.resid;
  live->duration = h.duration;
  live->info = h.info;
  complete(client, 0, 0);
  return TRUE;
}

}  // namespace

UsbTestbed::UsbTestbed() = default;

UsbTestbed::~UsbTestbed() {
  for (UMockdevIoctlBase* h : handlers_) g_object_unref(h);
  if (tb_) g_object_unref(tb_);  // removes the testbed directory
}

bool UsbTestbed::create(std::string* error) {
  tb_ = umockdev_testbed_new();
  if (!tb_) {
    *error = "cannot create the umockdev testbed";
    return false;
  }
  // The root is copied and the glib string freed; root_ is the prefix every /sys and /dev path
  // below is joined to.
  gchar* root = umockdev_testbed_get_root_dir(tb_);
  root_ = root;
  g_free(root);
  events_ = std::make_unique<UeventSender>(root_);
  // The hub's returned sysfs path is kept as the parent of every slot's usb_device.
  hub_ = add("usb", "pci0000:00/0000:00:14.0/usb1", "",
             {{"busnum", "1"}, {"devnum", "1"}, {"idVendor", "1d6b"}, {"idProduct", "0002"},
              {"bDeviceClass", "09"}, {"speed", "480"}, {"product", "EHCI Host Controller"}},
             {{"DEVTYPE", "usb_device"}, {"BUSNUM", "001"}, {"DEVNUM", "001"}, {"PRODUCT", "1d6b/2/100"}});
  if (hub_.empty()) {
    *error = "cannot add the USB root hub to the testbed";
    return false;
  }
  return true;
}

std::string UsbTestbed::root() const { return root_; }

std::string UsbTestbed::add(const std::string& subsystem, const std::string& name, const std::string& parent,
                            const Attributes& attrs, const Attributes& props) {
  // a and p are NULL-terminated key, value, key, value arrays whose pointers borrow from attrs and
  // props for the length of the call.
  std::vector<gchar*> a, p;
  for (const auto& kv : attrs) {
    a.push_back(const_cast<gchar*>(kv.first.c_str()));
    a.push_back(const_cast<gchar*>(kv.second.c_str()));
  }
  a.push_back(nullptr);
  for (const auto& kv : props) {
    p.push_back(const_cast<gchar*>(kv.first.c_str()));
    p.push_back(const_cast<gchar*>(kv.second.c_str()));
  }
  p.push_back(nullptr);
  // The parent is spelled into the name: add_devicev checks a parent against the
  // real /sys when the preload is not loaded, as in this process.
  static const std::string kDevices = "/sys/devices/";
  // parent must start with /sys/devices/: for hub_ ending in usb1 and name 1-1 this gives
  // pci0000:00/0000:00:14.0/usb1/1-1.
  const std::string full = parent.empty() ? name : parent.substr(kDevices.size()) + "/" + name;
  gchar* path = umockdev_testbed_add_devicev(tb_, subsystem.c_str(), full.c_str(), nullptr, a.data(), p.data());
  if (!path) return "";
  std::string out = path;
  g_free(path);
  return out;
}

bool UsbTestbed::attach_sg(const std::string& devnode, ScsiTarget* target, std::string* error) {
  // The testbed does not create the node file itself; the preload needs it to exist.
  const std::string file = root_ + devnode;
  // Opening with "w" creates the node as an empty file or truncates an existing one; the result is
  // not checked.
  FILE* f = std::fopen(file.c_str(), "w");
  if (f) std::fclose(f);
  UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
  // target is passed without a destroy callback, so nothing here frees it; add_disk keeps it alive
  // through keepalive_.
  g_signal_connect_data(handler, "handle-ioctl", reinterpret_cast<GCallback>(on_ioctl), target, nullptr,
                        GConnectFlags{});
  GError* err = nullptr;
  if (!umockdev_testbed_attach_ioctl(tb_, devnode.c_str(), handler, &err)) {
    *error = "cannot attach the SG_IO handler to " + devnode + ": " + (err ? err->message : "?");
    g_clear_error(&err);
    g_object_unref(handler);
    return false;
  }
  handlers_.push_back(handler);
  return true;
}

std::string UsbTestbed::add_usb_device(unsigned slot, const std::string& product, const std::string& serial) {
  // Slot s sits on port 1-(s+1) with devnum s+2, since devnum 1 is the root hub: slot 0 is port
  // 1-1, devnum 2.
  const std::string port = "1-" + std::to_string(slot + 1);
  const std::string devnum = std::to_string(slot + 2);
  return add("usb", port, hub_,
             {{"busnum", "1"}, {"devnum", devnum}, {"idVendor", "f055"}, {"idProduct", "5f10"},
              {"manufacturer", "XOLP"}, {"product", product}, {"serial", serial}, {"speed", "480"},
              {"bDeviceClass", "00"}, {"removable", "removable"}},
             {{"DEVTYPE", "usb_device"}, {"BUSNUM", "001"}, {"DEVNUM", devnum}, {"PRODUCT", "f055/5f10/100"}});
}

bool UsbTestbed::add_disk(PluggedDevice& dev, const std::string& vendor, bool announce, std::string* error) {
  // The slot is taken before anything is added, so a failed add still uses up its number.
  const unsigned slot = next_slot_++;
  const std::string n = std::to_string(slot);
  // A device with no target, or whose target is not a token, is presented as a Flash Disk whose
  // serial is DECOY plus the slot.
  const bool token = dev.target && dev.target->is_token();
  const std::string model = token ? "SoftToken" : "Flash Disk";
  const std::string usb = add_usb_device(slot, model, token ? dev.serial : "DECOY" + n);
  const std::string port = "1-" + std::to_string(slot + 1);
  const std::string intf = add("usb", port + ":1.0", usb,
                               {{"bInterfaceClass", "08"}, {"bInterfaceSubClass", "06"},
                                {"bInterfaceProtocol", "50"}, {"bInterfaceNumber", "00"}},
                               {{"DEVTYPE", "usb_interface"}, {"INTERFACE", "8/6/80"}, {"DRIVER", "usb-storage"}});
  const std::string host = add("scsi", "host" + n, intf, {}, {{"DEVTYPE", "scsi_host"}});
  const std::string tgt = add("scsi", "target" + n + ":0:0", host, {}, {{"DEVTYPE", "scsi_target"}});
  const std::string sdev = add("scsi", n + ":0:0:0", tgt,
                               {{"vendor", padded(vendor, 8)}, {"model", padded(model, 16)}, {"rev", "1.00"},
                                {"type", "0"}, {"state", "running"}},
                               {{"DEVTYPE", "scsi_device"}, {"DRIVER", "sd"}, {"MODALIAS", "scsi:t-0x00"}});
  const std::string sg_node = "/dev/sg" + n;
  const std::string sg = add("scsi_generic", "scsi_generic/sg" + n, sdev, {{"dev", "21:" + n}},
                             {{"DEVNAME", sg_node}, {"MAJOR", "21"}, {"MINOR", n}});
  const std::string disk = disk_name(slot);
  const std::string blk_node = "/dev/" + disk;
  // Each sd disk takes 16 minors under major 8, so slot 2 is sdc at 8:32.
  const std::string minor = std::to_string(slot * 16);
  const std::string blk = add("block", "block/" + disk, sdev,
                              {{"dev", "8:" + minor}, {"removable", "1"}, {"size", "0"}, {"ro", "0"}},
                              {{"DEVTYPE", "disk"}, {"DEVNAME", blk_node}, {"MAJOR", "8"}, {"MINOR", minor},
                               {"ID_BUS", "usb"}, {"ID_VENDOR", vendor}, {"ID_MODEL", model}});
  // The seven adds are checked together, after all of them have been tried.
  if (usb.empty() || intf.empty() || host.empty() || tgt.empty() || sdev.empty() || sg.empty() || blk.empty()) {
    *error = "cannot add the device tree to the testbed";
    return false;
  }
  // Class devices link to their parent as real sysfs does (relative links).
  umockdev_testbed_set_attribute_link(tb_, sg.c_str(), "device", "../..");
  umockdev_testbed_set_attribute_link(tb_, blk.c_str(), "device", "../..");
  // Held for the testbed's whole life because both ioctl handlers keep the raw pointer even after
  // remove resets dev.target.
  keepalive_.push_back(dev.target);
  // Parent first, the order remove walks backwards.
  dev.paths = {usb, intf, host, tgt, sdev, sg, blk};
  dev.nodes = {sg_node, blk_node};
  // The same target serves both the sg node and the block node.
  if (!attach_sg(sg_node, dev.target.get(), error) || !attach_sg(blk_node, dev.target.get(), error)) return false;
  // A block node is a file with the sticky bit: the preload then reports a block device.
  ::chmod((root_ + blk_node).c_str(), 01644);
  if (announce)
    for (const auto& p : dev.paths) events_->send(p, "add");
  return true;
}

bool UsbTestbed::add_serial(PluggedDevice& dev, const TokenService* service, bool announce, std::string* error) {
  const unsigned slot = next_slot_++;
  const std::string n = std::to_string(slot);
  Pty pty;
  if (!pty.open(error)) return false;
  const std::string usb = add_usb_device(slot, "SoftToken Serial", dev.serial);
  const std::string port = "1-" + std::to_string(slot + 1);
  const std::string intf = add("usb", port + ":1.0", usb,
                               {{"bInterfaceClass", "ff"}, {"bInterfaceSubClass", "00"},
                                {"bInterfaceProtocol", "00"}, {"bInterfaceNumber", "00"}},
                               {{"DEVTYPE", "usb_interface"}, {"INTERFACE", "255/0/0"}, {"DRIVER", "ftdi_sio"}});
  const std::string name = "ttyUSB" + n;
  const std::string port_dev = add("usb-serial", name, intf, {{"port_number", "0"}}, {{"DRIVER", "ftdi_sio"}});
  const std::string node = "/dev/" + name;
  const std::string tty = add("tty", "tty/" + name, port_dev, {{"dev", "188:" + n}},
                              {{"DEVNAME", node}, {"MAJOR", "188"}, {"MINOR", n}, {"ID_BUS", "usb"},
                               {"ID_VENDOR", "XOLP"}, {"ID_SERIAL_SHORT", dev.serial}});
  if (usb.empty() || intf.empty() || port_dev.empty() || tty.empty()) {
    pty.close();
    *error = "cannot add the serial device tree to the testbed";
    return false;
  }
  umockdev_testbed_set_attribute_link(tb_, tty.c_str(), "device", "../..");
  // The node is a link to the pseudo-terminal, as umockdev does for terminals.
  const std::string link = root_ + node;
  ::unlink(link.c_str());
  // The link points at the pty slave path, so opening the node inside the testbed reaches the
  // pseudo-terminal.
  if (::symlink(pty.slave_path.c_str(), link.c_str()) != 0) {
    pty.close();
    *error = "cannot link " + node + ": " + std::strerror(errno);
    return false;
  }
  dev.paths = {usb, intf, port_dev, tty};
  dev.nodes = {node};
  dev.serial_server = std::make_unique<SerialServer>(service, dev.serial, pty);
  dev.serial_server->start();
  if (announce)
    for (const auto& p : dev.paths) events_->send(p, "add");
  return true;
}

void UsbTestbed::remove(PluggedDevice& dev) {
  // The target is marked gone and the serial server stopped before any uevent, so the device stops
  // answering first.
  if (dev.target) dev.target->set_gone();
  if (dev.serial_server) dev.serial_server->stop();
  // Leaf first; umockdev sends no "remove" uevent itself and leaves class links behind.
  for (auto it = dev.paths.rbegin(); it != dev.paths.rend(); ++it) {
    const std::string& path = *it;
    // Sent while the directory still exists, since send reads its subsystem link and uevent file
    // and sends nothing without them.
    events_->send(path, "remove");
    const std::string dir = root_ + path;
    char subsystem[256] = {};
    // Read before remove_device deletes the directory; an unreadable link leaves subsys empty, and
    // then no class link is removed.
    ssize_t n = ::readlink((dir + "/subsystem").c_str(), subsystem, sizeof subsystem - 1);
    std::string subsys = n > 0 ? std::string(subsystem, static_cast<size_t>(n)) : "";
    subsys = subsys.substr(subsys.rfind('/') + 1);
    const std::string base = path.substr(path.rfind('/') + 1);
    umockdev_testbed_remove_device(tb_, path.c_str());
    // For a path ending in block/sda with subsystem block, this removes /sys/class/block/sda and
    // then /sys/block/sda.
    if (!subsys.empty()) ::unlink((root_ + "/sys/class/" + subsys + "/" + base).c_str());
    if (subsys == "block") ::unlink((root_ + "/sys/block/" + base).c_str());
  }
  for (const auto& node : dev.nodes) ::unlink((root_ + node).c_str());
  dev.paths.clear();
  dev.nodes.clear();
  // For a disk, resetting target does not free it, since keepalive_ still holds a reference.
  dev.serial_server.reset();
  dev.target.reset();
}

}  // namespace softtoken

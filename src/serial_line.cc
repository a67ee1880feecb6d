#include "serial_line.h"

#include "network_port.h"
#include "run_log.h"

wchar_t portName[kPortNameCapacity];
Device hPort = kNoDevice;

const wchar_t kLineSettings[] = L"9600,N,8,1";

bool openLine(const wchar_t* name, uint32_t patience, Device* device, Error* error) {
  if (isNetworkPort(name)) {
    *device = networkOpen(name, patience, error);
    return *device != kBadDevice;
  }
  *device = deviceOpen(name, patience, error);
  if (*device == kBadDevice) return false;
  // The tuner listens at 9600 baud, 8N1, whatever the port was last set to.
  *error = deviceConfigure(*device, kLineSettings);
  if (error->kind == kErrorNone) return true;
  deviceClose(*device);
  // A device that takes no line settings (NUL, a printer port) is no serial
  // port, and one without write time-outs could hang a write: nothing is
  // sent to it.
  *device = error->kind == kErrorRefused ? kNoDevice : kBadDevice;
  return false;
}

bool claimPort(uint32_t patience, Error* error) {
  if (hPort != kNoDevice && hPort != kBadDevice) return true;
  return openLine(portName, patience, &hPort, error);
}

bool openPort() {
  logPrint(L"Port = %s\n", portName);
  if (hPort == kBadDevice) {
    logPrint(L"Varnok cannot open port: %s\n", portName);
    return false;
  }
  if (hPort == kNoDevice) {
    // clang-format off
    logPrint(L"Couldn't build the DCB. Usually a problem a problem with the communications specification string.\n");
    // clang-format on
    return false;
  }
  logPrint(L"Varnok opened a port to: %s\n", portName);
  return true;
}

bool writeBuffer(const uint8_t* buffer, uint32_t count, Error* error) {
  if (hPort == kNoDevice || hPort == kBadDevice) return false;
  if (isNetworkPort(portName)) return networkWrite(hPort, buffer, count, error);
  return deviceWrite(hPort, buffer, count, error);
}

void closeLine(const wchar_t* name, Device device) {
  if (device == kNoDevice || device == kBadDevice) return;
  if (isNetworkPort(name))
    networkClose(device);
  else
    deviceClose(device);
}

void closePort() {
  if (hPort == kNoDevice) return;
  logPrint(L"Closing port %s\n\n\n", portName);
  closeLine(portName, hPort);
  hPort = kNoDevice;
}

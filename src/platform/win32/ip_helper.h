// The IP Helper's adapter list (GetAdaptersAddresses) over getifaddrs and
// sysfs. Every network interface of the host is one adapter: its name, a
// description ("Virtual Ethernet Adapter (<name>)" for an interface with no
// backing device under /sys/class/net/<name>/device, "Ethernet Adapter
// (<name>)" otherwise, "Software Loopback Interface 1" for a loopback), its
// hardware address, interface type (6 Ethernet, 24 loopback, 1 other),
// operational status from operstate and, unless skipped, its unicast
// addresses.
//
// QVO_ADAPTERS_FIXTURE names a JSON file that replaces the host's list: an
// array of {"name", "description", "mac" ("00:50:56:aa:00:01"), "if_type",
// "oper_status", "flags", "mtu", "addresses": ["10.0.0.1", "fe80::1"]}, every
// key optional.
//
// Everything is written into the caller's buffer, as on the platform;
// ERROR_BUFFER_OVERFLOW with the size needed when it does not fit.
// Thread-safe.
#pragma once

#include <sys/socket.h>

#include "platform/win32/win32_types.h"

inline constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
inline constexpr DWORD ERROR_NO_DATA = 232;

inline constexpr ULONG AF_UNSPEC_FAMILY = 0;
inline constexpr ULONG GAA_FLAG_SKIP_UNICAST = 0x1;
inline constexpr ULONG GAA_FLAG_SKIP_ANYCAST = 0x2;
inline constexpr ULONG GAA_FLAG_SKIP_MULTICAST = 0x4;
inline constexpr ULONG GAA_FLAG_SKIP_DNS_SERVER = 0x8;
inline constexpr ULONG GAA_FLAG_INCLUDE_PREFIX = 0x10;
inline constexpr ULONG GAA_FLAG_INCLUDE_ALL_INTERFACES = 0x100;

inline constexpr DWORD IF_TYPE_OTHER = 1;
inline constexpr DWORD IF_TYPE_ETHERNET_CSMACD = 6;
inline constexpr DWORD IF_TYPE_SOFTWARE_LOOPBACK = 24;

enum IF_OPER_STATUS : int {
    IfOperStatusUp = 1,
    IfOperStatusDown = 2,
    IfOperStatusTesting = 3,
    IfOperStatusUnknown = 4,
    IfOperStatusDormant = 5,
    IfOperStatusNotPresent = 6,
    IfOperStatusLowerLayerDown = 7,
};

inline constexpr DWORD IP_ADAPTER_DDNS_ENABLED = 0x1;
inline constexpr DWORD IP_ADAPTER_IPV4_ENABLED = 0x80;
inline constexpr DWORD IP_ADAPTER_IPV6_ENABLED = 0x100;
inline constexpr ULONG MAX_ADAPTER_ADDRESS_LENGTH = 8;

struct SOCKET_ADDRESS {
    sockaddr* lpSockaddr;
    int iSockaddrLength;
};

struct IP_ADAPTER_UNICAST_ADDRESS {
    IP_ADAPTER_UNICAST_ADDRESS* Next;
    SOCKET_ADDRESS Address;
    BYTE OnLinkPrefixLength;
};

struct IP_ADAPTER_ADDRESSES {
    IP_ADAPTER_ADDRESSES* Next;
    DWORD IfIndex;
    char* AdapterName;
    IP_ADAPTER_UNICAST_ADDRESS* FirstUnicastAddress;
    WCHAR* Description;
    WCHAR* FriendlyName;
    BYTE PhysicalAddress[MAX_ADAPTER_ADDRESS_LENGTH];
    DWORD PhysicalAddressLength;
    DWORD Flags;
    DWORD Mtu;
    DWORD IfType;
    IF_OPER_STATUS OperStatus;
};

// `family` AF_UNSPEC_FAMILY, AF_INET or AF_INET6; `reserved` must be null.
ULONG GetAdaptersAddresses(ULONG family, ULONG flags, void* reserved,
                           IP_ADAPTER_ADDRESSES* adapters, ULONG* size);

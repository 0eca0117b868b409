// The mapping record of the simulated bus's DMA: which host pages the
// driver has mapped for its cards, as an IOMMU keeps it. Bus addresses stay
// identity-mapped (a bus address is the host address); what the record adds
// is the check a card makes before every transfer: a DMA to a page the
// driver never mapped, or has unmapped since, is a DMA fault the card
// reports, never a read or write of the host process's memory.
//
// Pages are 4 KiB and counted: a page mapped by two buffers stays mapped
// until both are unmapped. The driver maps what it hands a card (common
// buffers, scatter-gather entries) and unmaps it when done; unmapping a
// page that is not mapped changes nothing.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvo::kernel {

// Maps `length` bytes at `host` for DMA; returns their bus address.
std::uint64_t dma_map(const void* host, std::size_t length);
// Unmaps `length` bytes at bus address `bus`, mapped before by dma_map.
void dma_unmap(std::uint64_t bus, std::size_t length);
// Whether every page of `length` bytes at bus address `bus` is mapped (a
// range that wraps past the end of the address space is not).
bool dma_mapped(std::uint64_t bus, std::size_t length);
// The host memory behind a mapped bus address (identity).
inline void* dma_host(std::uint64_t bus) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(bus));
}

}  // namespace qvo::kernel

// SPDX-License-Identifier: MIT
#pragma once
// The chip's vendor commands as one interface, in slot order. Two transports implement it: the
// extension unit of the AudioControl interface (CExtUnit) and vendor requests on the default
// control pipe (CVendorRequestV2). Every command returns 0 on success, else an HRESULT, or 1 when
// the command lock could not be taken. A command a transport does not carry returns E_NOTIMPL.
#include <cstdint>

#include "device/DeviceResult.h"

// Progress of a block transfer: called with the caller's context and the bytes just moved.
using VcProgress = void (*)(void* context, std::uint32_t bytes);

// Callers hold this base type, so one code path can drive either transport. The reserved slots are
// the only members with bodies, so every transport must override each other command, if only to
// return E_NOTIMPL.
class CVendorCmdCommon {
public:
    // 0
    virtual HRESULT GetDevStatus(std::uint32_t firstBlock, std::uint8_t* buffer,
                                 std::uint32_t length) = 0;
    // 1-3
    virtual HRESULT ResetToUpdateFW(std::uint16_t value) = 0;
    // Like ResetToUpdateFW, the vendor-request transport sends only the low byte of value, so a
    // value above 0xFF loses its high byte.
    virtual HRESULT ResetAlternate(std::uint16_t value) = 0;
    // Takes no argument and moves no data. In the vendor-request transport it is one
    // host-to-device request with wValue and wIndex zero.
    virtual HRESULT ResetToRom() = 0;
    // 4-7
    virtual HRESULT ReadIMem(std::uint32_t addr, std::uint32_t length, std::uint8_t* buffer,
                             VcProgress progress, void* context) = 0;
    // Block reads report progress once per finished piece, with that piece's size. In the
    // vendor-request transport 10000 bytes arrive as 4096, 4096 and 1808, and a failure stops the
    // loop with the earlier pieces already in buffer.
    virtual HRESULT ReadMem(std::uint32_t addr, std::uint32_t length, std::uint8_t* buffer,
                            VcProgress progress, void* context) = 0;
    // buffer is only read. A failed piece ends the write, and the earlier pieces stay written on
    // the device.
    virtual HRESULT WriteMem(std::uint32_t addr, std::uint32_t length, const std::uint8_t* buffer,
                             VcProgress progress, void* context) = 0;
    virtual HRESULT ReadCode(std::uint32_t addr, std::uint32_t length, std::uint8_t* buffer,
                             VcProgress progress, void* context) = 0;
    // 8-9
    virtual HRESULT ReadPhy(std::uint32_t addr, std::uint32_t length, std::uint8_t* buffer) = 0;
    // Unlike the block commands, the Phy pair moves the whole length in one request with no
    // progress. The vendor-request transport rejects a length above 0xFFFF with E_INVALIDARG.
    virtual HRESULT WritePhy(std::uint32_t addr, std::uint32_t length,
                             const std::uint8_t* buffer) = 0;
    // 10-13
    virtual HRESULT EraseFlash() = 0;
    virtual HRESULT NorFlash_Read(std::uint32_t addr, std::uint32_t length, std::uint8_t* buffer,
                                  VcProgress progress, void* context) = 0;
    virtual HRESULT WriteFlash(std::uint32_t addr, std::uint32_t length, const std::uint8_t* buffer,
                               VcProgress progress, void* context) = 0;
    // In the vendor-request transport this is a bare request with no data, unlike the EEPROM and
    // external-memory tags, which write a byte.
    virtual HRESULT NorFlash_WriteTag() = 0;
    // 14-22
    virtual HRESULT SPI_SF_ReadID(std::uint8_t (&id)[8]) = 0;
    // readMode is passed to the device as is. The vendor-request transport puts it in the low byte
    // of wValue, below address bits 16-23.
    virtual HRESULT SPI_SF_Read(std::uint32_t addr, std::uint32_t length, std::uint8_t* buffer,
                                std::uint8_t readMode, VcProgress progress, void* context) = 0;
    virtual HRESULT SPI_SF_Write(std::uint32_t addr, std::uint32_t length,
                                 const std::uint8_t* buffer, VcProgress progress,
                                 void* context) = 0;
    // Exactly one byte must arrive in the vendor-request transport; when the call fails, value is
    // not meaningful.
    virtual HRESULT SPI_SF_ReadSr(std::uint8_t& value) = 0;
    virtual HRESULT SPI_SF_WriteSr(std::uint8_t value) = 0;
    // In the vendor-request transport timeoutMs becomes the transfer timeout of the erase request
    // itself, and it stays readable afterward through EraseChipTimeoutMs.
    virtual HRESULT SPI_SF_EraseChip(std::uint32_t timeoutMs) = 0;
    // In the vendor-request transport, addr must be a multiple of a non-zero sectorSize, else
    // E_INVALIDARG. sectorSize itself is never sent.
    virtual HRESULT SPI_SF_EraseSector(std::uint32_t addr, std::uint32_t sectorSize) = 0;
    // In the vendor-request transport, wait 0 returns once the erase is issued. Any other value
    // polls for completion and fails with a timeout if the device never reports done.
    virtual HRESULT SPI_SF_EraseBlock(std::uint32_t addr, std::uint32_t blockSize,
                                      std::uint32_t wait) = 0;
    virtual HRESULT SPI_SF_WriteTag() = 0;
    // 23-26
    virtual HRESULT I2C_EEP8_Erase(std::uint32_t size) = 0;
    // In the vendor-request transport the EEP8 and EEP16 reads and writes differ only in request
    // code. Its packing drops address bits above bit 19.
    virtual HRESULT I2C_EEP8_Read(std::uint32_t addr, std::uint32_t length, std::uint8_t* buffer,
                                  VcProgress progress, void* context) = 0;
    virtual HRESULT I2C_EEP8_Write(std::uint32_t addr, std::uint32_t length,
                                   const std::uint8_t* buffer, VcProgress progress,
                                   void* context) = 0;
    // The vendor-request transport writes the single byte 0xA5 at address 1 through
    // I2C_EEP8_Write, without progress.
    virtual HRESULT I2C_EEP8_WriteTag() = 0;
    // 27-30
    virtual HRESULT I2C_EEP16_Erase(std::uint32_t size) = 0;
    virtual HRESULT I2C_EEP16_Read(std::uint32_t addr, std::uint32_t length, std::uint8_t* buffer,
                                   VcProgress progress, void* context) = 0;
    virtual HRESULT I2C_EEP16_Write(std::uint32_t addr, std::uint32_t length,
                                    const std::uint8_t* buffer, VcProgress progress,
                                    void* context) = 0;
    virtual HRESULT I2C_EEP16_WriteTag() = 0;
    // 31-34
    virtual HRESULT ExtMem_Erase(std::uint32_t size) = 0;
    // The vendor-request transport ignores selector on reads; only ExtMem_Write sends it, in the
    // low byte of wValue.
    virtual HRESULT ExtMem_Read(std::uint32_t addr, std::uint32_t length, std::uint8_t* buffer,
                                std::uint8_t selector, VcProgress progress, void* context) = 0;
    virtual HRESULT ExtMem_Write(std::uint32_t addr, std::uint32_t length,
                                 const std::uint8_t* buffer, std::uint8_t selector,
                                 VcProgress progress, void* context) = 0;
    // The vendor-request transport writes 0xA5 at address 1 with the same selector that
    // ExtMem_Erase uses.
    virtual HRESULT ExtMem_WriteTag() = 0;
    // 35-38: I2C through a slave address, and 16-bit registers of the given width (1 or 2)
    virtual HRESULT I2CRead(std::uint32_t slaveAddr, std::uint32_t length, std::uint8_t* out) = 0;
    // The two overloads are told apart by the last parameter: a uint16_t reference picks this
    // register form, a byte pointer the slave-address form. Width 1 fills out from one byte; width
    // 2 combines two bytes, low byte first.
    virtual HRESULT I2CRead(std::uint32_t width, std::uint32_t regAddr, std::uint16_t& out) = 0;
    // The vendor-request transport does not carry the slave-address forms of I2CRead and I2CWrite
    // and returns E_NOTIMPL for them.
    virtual HRESULT I2CWrite(std::uint32_t slaveAddr, std::uint32_t length,
                             const std::uint8_t* data) = 0;
    // With width 1 only the low byte of value counts; the vendor-request transport still sends two
    // bytes, the second one zero.
    virtual HRESULT I2CWrite(std::uint32_t width, std::uint32_t regAddr, std::uint16_t value) = 0;
    // 39-48: reserved slots, carried by neither transport
    virtual HRESULT Reserved39(std::uint32_t, std::uint32_t, std::uint32_t) { return E_NOTIMPL; }
    // A reserved slot needs no override; the base body returns E_NOTIMPL and ignores its
    // arguments.
    virtual HRESULT Reserved40(std::uint32_t, std::uint32_t, std::uint32_t) { return E_NOTIMPL; }
    virtual HRESULT Reserved41(std::uint32_t) { return E_NOTIMPL; }
    virtual HRESULT Reserved42(std::uint32_t) { return E_NOTIMPL; }
    virtual HRESULT Reserved43(std::uint32_t) { return E_NOTIMPL; }
    virtual HRESULT Reserved44(std::uint32_t) { return E_NOTIMPL; }
    virtual HRESULT Reserved45(std::uint32_t) { return E_NOTIMPL; }
    virtual HRESULT Reserved46(std::uint32_t) { return E_NOTIMPL; }
    virtual HRESULT Reserved47(std::uint32_t) { return E_NOTIMPL; }
    virtual HRESULT Reserved48(std::uint32_t) { return E_NOTIMPL; }
    // 49-54
    virtual HRESULT I2CGenRead(std::uint32_t slaveAddr, std::uint32_t length,
                               std::uint8_t* buffer) = 0;
    // In the vendor-request transport the slave address goes in the low byte of wIndex, and the
    // whole length moves in one request, so it is capped at 0xFFFF.
    virtual HRESULT I2CGenWrite(std::uint32_t slaveAddr, std::uint32_t length,
                                const std::uint8_t* data) = 0;
    // In the vendor-request transport a read must return exactly length bytes, or it fails with a
    // bad-length error.
    virtual HRESULT I2CRandomRead(std::uint32_t slaveAddr, std::uint32_t length,
                                  std::uint8_t* out) = 0;
    virtual HRESULT I2CRandomWrite(std::uint32_t slaveAddr, std::uint32_t length,
                                   const std::uint8_t* data) = 0;
    // The vendor-request transport returns E_NOTIMPL for the Super, Long and OTP commands.
    virtual HRESULT I2CSuperRead(std::uint32_t slaveAddr, std::uint32_t length,
                                 std::uint8_t* buffer) = 0;
    virtual HRESULT I2CSuperWrite(std::uint32_t slaveAddr, std::uint32_t length,
                                  const std::uint8_t* data) = 0;
    // 55-56
    virtual HRESULT I2CLongRead(std::uint16_t p3, std::uint32_t offset, std::uint32_t length,
                                std::uint8_t* buffer) = 0;
    virtual HRESULT I2CLongWrite(std::uint16_t p3, std::uint32_t offset, std::uint32_t length,
                                 const std::uint8_t* buffer) = 0;
    // 57-61
    virtual HRESULT OTPWrite(std::uint32_t addr, std::uint32_t length, std::uint16_t budget,
                             const std::uint8_t* data) = 0;
    virtual HRESULT OTPRead(std::uint32_t addr, std::uint32_t length, std::uint8_t* buffer) = 0;
    virtual HRESULT OTPBlankCheck(std::uint32_t addr, std::uint32_t length,
                                  std::uint8_t* buffer) = 0;
    virtual HRESULT OTPAllBlankCheck(std::uint32_t addr, std::uint32_t length,
                                     std::uint8_t* buffer) = 0;
    virtual HRESULT OTPPrgmFailAddr(std::uint32_t length, std::uint8_t* buffer) = 0;
    // 62-63
    virtual HRESULT VendorCmd70_Set(std::uint32_t value) = 0;
    // In the vendor-request transport, a 32-byte buffer answered with 5 bytes returns S_OK with
    // length 5. This command accepts a short reply, unlike the other reads.
    virtual HRESULT VendorCmd70_Get(std::uint8_t selector, std::uint8_t* buffer,
                                    std::uint8_t& length) = 0;

protected:
    // The interface is never deleted through: each transport is destroyed through its own type.
    CVendorCmdCommon() = default;
    // Because the destructor is protected, a delete through a CVendorCmdCommon pointer does not
    // compile outside derived classes, so the non-virtual destructor cannot cause a partial
    // destruction.
    ~CVendorCmdCommon() = default;
};

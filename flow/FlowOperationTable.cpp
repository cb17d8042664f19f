// SPDX-License-Identifier: MIT
#include "flow/FlowOperationTable.h"

#include "platform/AppState.h"

// Every default slot ends here: the shared result code becomes 41500 ("Not Support!") and the
// result is 0, so a caller that sees 0 finds the reason in g_ErrCode.
int CFlowOperationTable::NotSupported() {
    g_ErrCode = kNotSupportCode;
    return 0;
}

// The defaults ignore their arguments; a flow class overrides the slot to use the image, paths or
// serial number.
int CFlowOperationTable::OpPrepare(const std::vector<std::uint8_t>&) {
    return NotSupported();
}
int CFlowOperationTable::OpRead() {
    return NotSupported();
}
int CFlowOperationTable::OpErase() {
    return NotSupported();
}
int CFlowOperationTable::OpUpdate() {
    return NotSupported();
}
int CFlowOperationTable::OpDownload() {
    return NotSupported();
}
int CFlowOperationTable::OpSilentWrite(const std::string&) {
    return NotSupported();
}
int CFlowOperationTable::OpSilentWriteSN(const std::string&, const std::string&) {
    return NotSupported();
}
int CFlowOperationTable::OpReadToBinFile(const std::string&) {
    return NotSupported();
}
int CFlowOperationTable::OpSilentVerify(const std::string&) {
    return NotSupported();
}
int CFlowOperationTable::OpReadToHexFile(const std::string&) {
    return NotSupported();
}
int CFlowOperationTable::OpEraseWithRestart(int) {
    return NotSupported();
}
// Slot 11 has the same default, so it returns 1 only in a class that overrides it.
int CFlowOperationTable::OpSlot11() {
    return NotSupported();
}

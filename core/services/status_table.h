// The status tables of the library in one place: the general codes, the
// module names and the own-code tables of the families that have one. Each
// list is an X-macro so that the texts, the symbolic names shown by vxtool and
// the named constants of the families come from the same rows.
//
// Row shapes:
//   general and own-code lists: X(code, Name, u"text")
//   module list:                X(module, u"text")
// Texts keep their leading and trailing spaces; callers print them as they are.
#ifndef VXCOM_CORE_SERVICES_STATUS_TABLE_H
#define VXCOM_CORE_SERVICES_STATUS_TABLE_H

#include <cstdint>

// General codes of an error word (index = bits 0..6, bit 7 set). status.h
// makes vx::General (kGen<Name>) from these rows.
#define VX_GENERAL_ERRORS(X)                                                         \
  X(0, Unexpected, u" unexpected event inside algorithm.")                           \
  X(1, NotImplemented, u" functionality not yet implemented.")                       \
  X(2, InvalidArgument, u" an invalid argument has been passed to this function.")   \
  X(3, NullPointer, u" an unexpected nullpointer has been passed to this function.") \
  X(4, OutOfRange, u" at least one parameter is out of range.")                      \
  X(5, BufferTooSmall, u" the buffer presented to this function is too small.")      \
  X(6, NoMemory, u" allocation problem (out of memory?).")                           \
  X(7, Busy, u" object busy.")                                                       \
  X(8, NotPresent, u" object not present.")                                          \
  X(9, InvalidHandle, u" invalid handle passed to this function")                    \
  X(10, ReadOnly, u" object is read-only->probably in use")                          \
  X(11, FileOpen, u" error opening file")                                            \
  X(12, FileClose, u" error closing file")                                           \
  X(13, FileRead, u" error reading from file")                                       \
  X(14, FileWrite, u" error writing to file")                                        \
  X(15, FileSeek, u" error seeking in file")                                         \
  X(16, WrongState, u" object is in a wrong state")

// General codes of a success word (bit 31 clear); status.h makes
// vx::GeneralSuccess from them.
#define VX_GENERAL_SUCCESSES(X)        \
  X(1, FalseSuccess, u" false succes") \
  X(2, AlreadyPresent, u" object already present")

// Module names, by module number (bits 16..30). The library's own families
// are 0, 1, 6, 9, 11, 20, 21, 22, 23, 30 and 34; the other rows name
// components of the wider product family that share the numbering. Numbers in
// no row (40, 52, 63, 71, 77, 80 and everything above 81) are unknown.
#define VX_MODULE_NAMES(X)         \
  X(0, u" unknown")                \
  X(1, u" Service SPI")            \
  X(2, u" Speech recognizer 2")    \
  X(3, u" Speech recognizer 3")    \
  X(4, u" Speech recognizer 4")    \
  X(5, u" Speech recognizer 5")    \
  X(6, u" OS SPI")                 \
  X(7, u" Speech recognizer 7")    \
  X(8, u" Speech recognizer 8")    \
  X(9, u" Debug SPI")              \
  X(10, u" Speech synthesizer 10") \
  X(11, u" Heap SPI")              \
  X(12, u" Speech synthesizer 12") \
  X(13, u" Speech synthesizer 13") \
  X(14, u" Speech synthesizer 14") \
  X(15, u" Speech synthesizer 15") \
  X(16, u" Speech synthesizer 16") \
  X(17, u" Speech synthesizer 17") \
  X(18, u" Speech synthesizer 18") \
  X(19, u" Speech synthesizer 19") \
  X(20, u" CS SPI")                \
  X(21, u" Broker SPI")            \
  X(22, u" Resource SPI")          \
  X(23, u" VX Safe Handle SPI")    \
  X(24, u" Audio coder 24")        \
  X(25, u" Audio coder 25")        \
  X(26, u" Audio coder 26")        \
  X(27, u" Audio coder 27")        \
  X(28, u" Audio coder 28")        \
  X(29, u" Audio coder 29")        \
  X(30, u" Exception dictionary")  \
  X(31, u" Language data 31")      \
  X(32, u" Language data 32")      \
  X(33, u" Language data 33")      \
  X(34, u" QRN Dataheader Parser") \
  X(35, u" Language data 35")      \
  X(36, u" Language data 36")      \
  X(37, u" Language data 37")      \
  X(38, u" Language data 38")      \
  X(39, u" Language data 39")      \
  X(41, u" Front end 41")          \
  X(42, u" Front end 42")          \
  X(43, u" Front end 43")          \
  X(44, u" Front end 44")          \
  X(45, u" Front end 45")          \
  X(46, u" Front end 46")          \
  X(47, u" Front end 47")          \
  X(48, u" Front end 48")          \
  X(49, u" Front end 49")          \
  X(50, u" Front end 50")          \
  X(51, u" Front end 51")          \
  X(53, u" Add-on 53")             \
  X(54, u" Add-on 54")             \
  X(55, u" Add-on 55")             \
  X(56, u" Add-on 56")             \
  X(57, u" Add-on 57")             \
  X(58, u" Add-on 58")             \
  X(59, u" Add-on 59")             \
  X(60, u" Add-on 60")             \
  X(61, u" Add-on 61")             \
  X(62, u" Add-on 62")             \
  X(64, u" Module 64")             \
  X(65, u" Module 65")             \
  X(66, u" Module 66")             \
  X(67, u" Module 67")             \
  X(68, u" Module 68")             \
  X(69, u" Module 69")             \
  X(70, u" Module 70")             \
  X(72, u" Module 72")             \
  X(73, u" Module 73")             \
  X(74, u" Module 74")             \
  X(75, u" Module 75")             \
  X(76, u" Module 76")             \
  X(78, u" Module 78")             \
  X(79, u" Module 79")             \
  X(81, u" Module 81")

// Own codes of the broker (module 21).
#define VX_BROKER_CODES(X)                                                      \
  X(0, DirectoryNotFound, u"DIRECTORY NOT FOUND")                               \
  X(1, InvalidComponent, u"INVALID COMPONENT")                                  \
  X(2, NoBrokerString, u"FILE HAS NO BROKERSTRING")                             \
  X(3, NoEngine, u"NO ENGINE FOUND WITH SPECIFIED BROKER STRING")               \
  X(4, InvalidBrokerString, u"BROKER STRING IS INVALID OR CANNOT BE FOUND")     \
  X(5, DataRead, u"COULD NOT READ REQUESTED DATA")                              \
  X(6, ModuleLoad, u"COULD NOT LOAD THE REQUESTED MODULE")                      \
  X(7, NotReleased, u"SOME MODULES (DATA OR INTERFACES) WERE NOT RELEASED YET") \
  X(8, InterfaceNotFound, u"INTERFACE COULD NOT BE FOUND")                      \
  X(9, TagNotFound, u"TAG COULD NOT BE FOUND")                                  \
  X(10, ModuleNotFound, u"SPECIFIED MODULE COULD NOT BE FOUND")

// Own codes of the exception dictionaries (module 30).
#define VX_EDCT_CODES(X)                                                                     \
  X(0, NotFound, u"Entry is not found in the dictionary or in the list of dictionaries.")    \
  X(1, WriteCallback, u"The WriteStream callback function returned an error.")               \
  X(2, ReadCallback, u"The ReadStream callback function returned an error.")                 \
  X(3, UnknownFormat,                                                                        \
    u"Unknown format specified in the edct_DctWriteStream or edct_DctReadStream functions.") \
  X(4, ReadOnly, u"Dictionary is opened read-only.")                                         \
  X(5, InvalidEntryData, u"The entry data contains data that is invalid.")                   \
  X(6, StillRegistered, u"The dictionary is still registered on some dictionary manager.")   \
  X(7, AlreadyRegistered,                                                                    \
    u"An attempt is made to register a dictionary while this dictionary was already "        \
    u"registered.")                                                                          \
  X(8, NotRegistered, u"A dictionary that was assumed to be registered isn't.")              \
  X(9, CorruptBuffer, u"The provided buffer is corrupt.")                                    \
  X(10, RegisterCount, u"The registercount-value is wrong.")                                 \
  X(11, InvalidResource, u"The resource-handle is invalid.")                                 \
  X(12, NotifyCallback, u"The Notify callback function returned an error.")                  \
  X(13, IteratorEnded, u"The iterator has ended already")                                    \
  X(14, IteratorOpen, u"Iterator on dictionary is open. No changes allowed.")

// Own codes of the header parser (module 34).
#define VX_HDRPARS_CODES(X)                           \
  X(2, WrongFormat, u"WRONG FILE FORMAT")             \
  X(3, EndOfFile, u"END OF FILE")                     \
  X(5, TagMissing, u"TAG MISSING IN DATABLOCK")       \
  X(6, DataBlockNotFound, u"DATABLOCK NOT FOUND")     \
  X(9, NoBinaryData, u"FILE CONTAINS NO BINARY DATA") \
  X(10, NotReleased, u"SOME DATA HAS NOT BEEN RELEASED YET")

// Own codes of the Service SPI (module 1). Code 1 also appears in success
// words (an array search that found nothing).
#define VX_SRVSPI_CODES(X)                                                    \
  X(1, NotFound, u"something was not found")                                  \
  X(2, Internal, u" internal program problem")                                \
  X(4, WrongArgument, u" argument is wrong ")                                 \
  X(6, OutOfRange, u" parameter is out of range ")                            \
  X(8, MultipleThreads, u" simultaneous multiple thread access not allowed ") \
  X(9, WrongState, u" wrong state")                                           \
  X(10, CritsecOpen, u" error opening a critical section")

// Own codes of the OS SPI (module 6).
#define VX_OSSPI_CODES(X)                         \
  X(4, InvalidReadPtr, u"Invalid read pointer")   \
  X(5, InvalidWritePtr, u"Invalid write pointer") \
  X(6, InvalidStringPtr, u"Invalid string pointer")

// Own codes of the Resource SPI (module 22).
#define VX_RSRC_CODES(X) X(1, InvalidHandle, u"Invalid resource handle")

// Own codes that only ever appear in words private to the library: they have
// no text, so the family's text function answers them with its fallback.
//   header parser: the success word "no element here" of the element reader.
//   dictionaries: the success word that marks the end of a text stream.
#define VX_HDRPARS_PRIVATE_CODES(X) X(4, NoElement)
#define VX_EDCT_PRIVATE_CODES(X) X(1, EndOfStream)

// Every status word the library returns to a caller, by family, as the public
// names of include/vxcom/vxstatus.h (tools/vxstatus_gen writes that header
// from these rows):
//   X(FAMILY, NAME, maker, module, submodule, code) names VX_<FAMILY>_<NAME>
// where maker is one of the builders of status.h (error_own, error_general,
// success_own), and code is an own-code constant below or a General index.
// NAME is the row's own-code name, or the general code's name, in upper
// case with underscores; BROKERSTRING and DATABLOCK stay one word, as the
// header-file tags spell them. FAMILY is the family prefix; the Service SPI
// adds its submodule (SRVSPI_SECURE, SRVSPI_ARRAY).
#define VX_STATUS_WORDS(X)                                                                     \
  X(SRVSPI_SECURE, WRONG_STATE, error_own, kModSrvspi, 1, own::srvspi::kWrongState)            \
  X(SRVSPI_SECURE, INVALID_ARGUMENT, error_general, kModSrvspi, 1, kGenInvalidArgument)        \
  X(SRVSPI_SECURE, NULL_POINTER, error_general, kModSrvspi, 1, kGenNullPointer)                \
  X(SRVSPI_SECURE, NO_MEMORY, error_general, kModSrvspi, 1, kGenNoMemory)                      \
  X(SRVSPI_SECURE, INVALID_HANDLE, error_general, kModSrvspi, 1, kGenInvalidHandle)            \
  X(SRVSPI_SECURE, READ_ONLY, error_general, kModSrvspi, 1, kGenReadOnly)                      \
  X(SRVSPI_SECURE, BUSY, error_general, kModSrvspi, 1, kGenBusy)                               \
  X(SRVSPI_ARRAY, NOT_FOUND, error_own, kModSrvspi, 2, own::srvspi::kNotFound)                 \
  X(SRVSPI_ARRAY, END_OF_WALK, success_own, kModSrvspi, 2, own::srvspi::kNotFound)             \
  X(SRVSPI_ARRAY, WRONG_ARGUMENT, error_own, kModSrvspi, 2, own::srvspi::kWrongArgument)       \
  X(SRVSPI_ARRAY, OUT_OF_RANGE, error_own, kModSrvspi, 2, own::srvspi::kOutOfRange)            \
  X(SRVSPI_ARRAY, BUFFER_TOO_SMALL, error_general, kModSrvspi, 2, kGenBufferTooSmall)          \
  X(SRVSPI_ARRAY, NO_MEMORY, error_general, kModSrvspi, 2, kGenNoMemory)                       \
  X(SRVSPI_ARRAY, NO_ELEMENT, success_own, kModNone, 0, own::srvspi::kBareNoElement)           \
  X(OSSPI, INVALID_READ_PTR, error_own, kModOsspi, 1, own::osspi::kInvalidReadPtr)             \
  X(OSSPI, INVALID_WRITE_PTR, error_own, kModOsspi, 1, own::osspi::kInvalidWritePtr)           \
  X(OSSPI, INVALID_STRING_PTR, error_own, kModOsspi, 1, own::osspi::kInvalidStringPtr)         \
  X(OSSPI, NULL_POINTER, error_general, kModOsspi, 1, kGenNullPointer)                         \
  X(HEAP, NULL_POINTER, error_general, kModHeap, 1, kGenNullPointer)                           \
  X(CRITSEC, NULL_POINTER, error_general, kModCritsec, 1, kGenNullPointer)                     \
  X(CRITSEC, NO_MEMORY, error_general, kModCritsec, 1, kGenNoMemory)                           \
  X(BRK, INVALID_COMPONENT, error_own, kModBroker, 1, own::brk::kInvalidComponent)             \
  X(BRK, NO_BROKERSTRING, error_own, kModBroker, 1, own::brk::kNoBrokerString)                 \
  X(BRK, NO_ENGINE, error_own, kModBroker, 1, own::brk::kNoEngine)                             \
  X(BRK, INVALID_BROKERSTRING, error_own, kModBroker, 1, own::brk::kInvalidBrokerString)       \
  X(BRK, DATA_READ, error_own, kModBroker, 1, own::brk::kDataRead)                             \
  X(BRK, MODULE_LOAD, error_own, kModBroker, 1, own::brk::kModuleLoad)                         \
  X(BRK, NOT_RELEASED, error_own, kModBroker, 1, own::brk::kNotReleased)                       \
  X(BRK, INTERFACE_NOT_FOUND, error_own, kModBroker, 1, own::brk::kInterfaceNotFound)          \
  X(BRK, TAG_NOT_FOUND, error_own, kModBroker, 1, own::brk::kTagNotFound)                      \
  X(BRK, MODULE_NOT_FOUND, error_own, kModBroker, 1, own::brk::kModuleNotFound)                \
  X(BRK, UNEXPECTED, error_general, kModBroker, 1, kGenUnexpected)                             \
  X(BRK, INVALID_ARGUMENT, error_general, kModBroker, 1, kGenInvalidArgument)                  \
  X(BRK, NO_MEMORY, error_general, kModBroker, 1, kGenNoMemory)                                \
  X(BRK, BUSY, error_general, kModBroker, 1, kGenBusy)                                         \
  X(RSRC, INVALID_HANDLE, error_own, kModRsrc, 1, own::rsrc::kInvalidHandle)                   \
  X(RSRC, NO_MEMORY, error_general, kModRsrc, 1, kGenNoMemory)                                 \
  X(SAFEH, INVALID_HANDLE, error_general, kModSafeh, 1, kGenInvalidHandle)                     \
  X(EDCT, NOT_FOUND, error_own, kModEdct, 0, own::edct::kNotFound)                             \
  X(EDCT, WRITE_CALLBACK, error_own, kModEdct, 0, own::edct::kWriteCallback)                   \
  X(EDCT, READ_CALLBACK, error_own, kModEdct, 0, own::edct::kReadCallback)                     \
  X(EDCT, UNKNOWN_FORMAT, error_own, kModEdct, 0, own::edct::kUnknownFormat)                   \
  X(EDCT, READ_ONLY, error_own, kModEdct, 0, own::edct::kReadOnly)                             \
  X(EDCT, INVALID_ENTRY_DATA, error_own, kModEdct, 0, own::edct::kInvalidEntryData)            \
  X(EDCT, STILL_REGISTERED, error_own, kModEdct, 0, own::edct::kStillRegistered)               \
  X(EDCT, ALREADY_REGISTERED, error_own, kModEdct, 0, own::edct::kAlreadyRegistered)           \
  X(EDCT, NOT_REGISTERED, error_own, kModEdct, 0, own::edct::kNotRegistered)                   \
  X(EDCT, CORRUPT_BUFFER, error_own, kModEdct, 0, own::edct::kCorruptBuffer)                   \
  X(EDCT, REGISTER_COUNT, error_own, kModEdct, 0, own::edct::kRegisterCount)                   \
  X(EDCT, INVALID_RESOURCE, error_own, kModEdct, 0, own::edct::kInvalidResource)               \
  X(EDCT, NOTIFY_CALLBACK, error_own, kModEdct, 0, own::edct::kNotifyCallback)                 \
  X(EDCT, ITERATOR_ENDED, error_own, kModEdct, 0, own::edct::kIteratorEnded)                   \
  X(EDCT, ITERATOR_OPEN, error_own, kModEdct, 0, own::edct::kIteratorOpen)                     \
  X(EDCT, UNEXPECTED, error_general, kModEdct, 0, kGenUnexpected)                              \
  X(EDCT, NOT_IMPLEMENTED, error_general, kModEdct, 0, kGenNotImplemented)                     \
  X(EDCT, INVALID_ARGUMENT, error_general, kModEdct, 0, kGenInvalidArgument)                   \
  X(EDCT, NULL_POINTER, error_general, kModEdct, 0, kGenNullPointer)                           \
  X(EDCT, BUFFER_TOO_SMALL, error_general, kModEdct, 0, kGenBufferTooSmall)                    \
  X(EDCT, NO_MEMORY, error_general, kModEdct, 0, kGenNoMemory)                                 \
  X(EDCT, BUSY, error_general, kModEdct, 0, kGenBusy)                                          \
  X(HDRPARS, WRONG_FORMAT, error_own, kModHdrpars, 1, own::hdrpars::kWrongFormat)              \
  X(HDRPARS, TAG_MISSING, error_own, kModHdrpars, 1, own::hdrpars::kTagMissing)                \
  X(HDRPARS, DATABLOCK_NOT_FOUND, error_own, kModHdrpars, 1, own::hdrpars::kDataBlockNotFound) \
  X(HDRPARS, NO_BINARY_DATA, error_own, kModHdrpars, 1, own::hdrpars::kNoBinaryData)           \
  X(HDRPARS, NOT_RELEASED, error_own, kModHdrpars, 1, own::hdrpars::kNotReleased)              \
  X(HDRPARS, UNEXPECTED, error_general, kModHdrpars, 1, kGenUnexpected)                        \
  X(HDRPARS, INVALID_ARGUMENT, error_general, kModHdrpars, 1, kGenInvalidArgument)             \
  X(HDRPARS, OUT_OF_RANGE, error_general, kModHdrpars, 1, kGenOutOfRange)                      \
  X(HDRPARS, NO_MEMORY, error_general, kModHdrpars, 1, kGenNoMemory)                           \
  X(HDRPARS, FILE_OPEN, error_general, kModHdrpars, 1, kGenFileOpen)                           \
  X(HDRPARS, FILE_READ, error_general, kModHdrpars, 1, kGenFileRead)                           \
  X(HDRPARS, FILE_WRITE, error_general, kModHdrpars, 1, kGenFileWrite)

// The own codes as named constants, one namespace per family, for the
// families to build their words with:
//   vx::error_own(vx::kModBroker, 1, vx::own::brk::kDataRead)
namespace vx::own {

#define VX_OWN_ENUMERATOR(code, name, text) k##name = code,
namespace brk {
enum Code : uint32_t { VX_BROKER_CODES(VX_OWN_ENUMERATOR) };
}
#define VX_PRIVATE_ENUMERATOR(code, name) k##name = code,
namespace edct {
enum Code : uint32_t { VX_EDCT_CODES(VX_OWN_ENUMERATOR) };
enum PrivateCode : uint32_t { VX_EDCT_PRIVATE_CODES(VX_PRIVATE_ENUMERATOR) };
}  // namespace edct
namespace hdrpars {
enum Code : uint32_t { VX_HDRPARS_CODES(VX_OWN_ENUMERATOR) };
enum PrivateCode : uint32_t { VX_HDRPARS_PRIVATE_CODES(VX_PRIVATE_ENUMERATOR) };
}  // namespace hdrpars
namespace srvspi {
enum Code : uint32_t { VX_SRVSPI_CODES(VX_OWN_ENUMERATOR) };
// What the array's At, Pop and Top return when there is no such element: the
// bare number 6, with neither the error bit nor a module, so that callers
// compare it with 0.
inline constexpr uint32_t kBareNoElement = 6;
}  // namespace srvspi
namespace osspi {
enum Code : uint32_t { VX_OSSPI_CODES(VX_OWN_ENUMERATOR) };
}
namespace rsrc {
enum Code : uint32_t { VX_RSRC_CODES(VX_OWN_ENUMERATOR) };
}
#undef VX_PRIVATE_ENUMERATOR
#undef VX_OWN_ENUMERATOR

}  // namespace vx::own

#endif  // VXCOM_CORE_SERVICES_STATUS_TABLE_H

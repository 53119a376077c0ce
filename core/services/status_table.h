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

// General codes of an error word (index = bits 0..6, bit 7 set). The names
// are those of vx::General in status.h (kGen<Name>); status_text.cpp checks
// that the two agree.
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

// General codes of a success word (bit 31 clear); names as vx::GeneralSuccess.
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

// The own codes as named constants, one namespace per family, for the
// families to build their words with:
//   vx::error_own(vx::kModBroker, 1, vx::own::brk::kDataRead)
namespace vx::own {

#define VX_OWN_ENUMERATOR(code, name, text) k##name = code,
namespace brk {
enum Code : uint32_t { VX_BROKER_CODES(VX_OWN_ENUMERATOR) };
}
namespace edct {
enum Code : uint32_t { VX_EDCT_CODES(VX_OWN_ENUMERATOR) };
}
namespace hdrpars {
enum Code : uint32_t { VX_HDRPARS_CODES(VX_OWN_ENUMERATOR) };
}
namespace srvspi {
enum Code : uint32_t { VX_SRVSPI_CODES(VX_OWN_ENUMERATOR) };
}
namespace osspi {
enum Code : uint32_t { VX_OSSPI_CODES(VX_OWN_ENUMERATOR) };
}
namespace rsrc {
enum Code : uint32_t { VX_RSRC_CODES(VX_OWN_ENUMERATOR) };
}
#undef VX_OWN_ENUMERATOR

}  // namespace vx::own

#endif  // VXCOM_CORE_SERVICES_STATUS_TABLE_H

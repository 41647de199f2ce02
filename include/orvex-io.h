/*
 * ORVEX-IO: the function library of the ORVEX PCI data-acquisition cards.
 *
 * Calling convention: on Windows every exported call is __stdcall (the convention of the Windows
 * API itself), exported from ORVEX-IO.dll under its plain, undecorated name. C and C++ callers
 * get this from ORVEX_CALL; foreign-function loaders must declare the calls as stdcall
 * ("WINAPI"). On other platforms the calls use the platform's C convention.
 *
 * Every call except Register_Card takes the card handle first and returns a StatusCode:
 * NO_ERROR (0), one of the library's negative ERR_ codes below, or, when the card's driver
 * refused a request, the driver's own status word unchanged. A refusal whose status word is 0 or
 * positive (on Windows the common form: the driver failed the request without writing a status)
 * is reported as ERR_DRIVER_OPEN, so that a failure never reads as success or as a handle.
 *
 * The library takes no locks: calls for one card and one direction must come one after another,
 * and Register_Card / Release_Card must not run concurrently with other calls on the same card.
 */
#ifndef ORVEX_IO_H
#define ORVEX_IO_H

#include <stdint.h>

/* The library's version (semantic versioning: a new MAJOR changes the calls or their meaning).
 * The build refuses to configure when these differ from its project version, so the header, the
 * DLL's version resource and the packages always name the same release. */
#define ORVEX_IO_VERSION_MAJOR 1
#define ORVEX_IO_VERSION_MINOR 0
#define ORVEX_IO_VERSION_PATCH 0
#define ORVEX_IO_VERSION_TEXT_(n) #n
#define ORVEX_IO_VERSION_TEXT(n) ORVEX_IO_VERSION_TEXT_(n)
/* "MAJOR.MINOR.PATCH", a string literal. */
#define ORVEX_IO_VERSION_STRING                                                \
  ORVEX_IO_VERSION_TEXT(ORVEX_IO_VERSION_MAJOR)                                \
  "." ORVEX_IO_VERSION_TEXT(ORVEX_IO_VERSION_MINOR) "." ORVEX_IO_VERSION_TEXT( \
      ORVEX_IO_VERSION_PATCH)

/* ORVEX_CALL stands between the result type and the name of every exported call, on the
 * declaration and on the definition. ORVEX_CALLBACK is the convention of the application's
 * notification callback (it takes no arguments, so both conventions agree on 32-bit Windows). */
#if defined(_WIN32)
#define ORVEX_CALL __stdcall
#define ORVEX_CALLBACK __stdcall
#elif defined(ORVEX_IO_BUILD) && defined(__GNUC__)
#define ORVEX_CALL __attribute__((visibility("default")))
#define ORVEX_CALLBACK
#else
#define ORVEX_CALL
#define ORVEX_CALLBACK
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t CardHandle; /* slot index 0..31, from Register_Card */
typedef uint16_t CardType;   /* CARD_NONE .. CARD_K850_2 */
typedef int16_t StatusCode;  /* NO_ERROR, an ERR_ code, or a driver's status word */

typedef void* OrvexHandle;                         /* a system event handle, owned by the library */
typedef void* OrvexWindow;                         /* a window handle (HWND on Windows) */
typedef void(ORVEX_CALLBACK* OrvexCallback)(void); /* interrupt notification callback */

/* Card types. */
#define CARD_NONE 0
#define CARD_G410_1 1 /* analog output, fixed +-10 V conversion */
#define CARD_G410_2 2 /* analog output, conversion chosen by the AO configuration word */
#define CARD_G420_1 3
#define CARD_G420_2 4
#define CARD_H510 5 /* DMA digital I/O through driver buffers */
#define CARD_H521 6
#define CARD_H522 7
#define CARD_H523 8
#define CARD_H531 9
#define CARD_H532 10
#define CARD_H541 11
#define CARD_H542 12
#define CARD_H550 13
#define CARD_H560A 14 /* DMA digital I/O straight into the application's memory */
#define CARD_H560B 15
#define CARD_H571 16
#define CARD_H572 17
#define CARD_H573 18
#define CARD_J610 19 /* counter card, counters numbered from 1 */
#define CARD_K710_1 20
#define CARD_K710_2 21
#define CARD_K720 22
#define CARD_K730 23
#define CARD_K740_1 24
#define CARD_K740_2 25
#define CARD_K780_1 26
#define CARD_K780_2 27
#define CARD_K780_3 28
#define CARD_K850_1 29
#define CARD_K850_2 30

/* Status codes. */
/* Windows defines NO_ERROR (0) in <winerror.h>: take the system's, in either order of includes. */
#if defined(_WIN32)
#include <winerror.h>
#endif
#ifndef NO_ERROR
#define NO_ERROR 0 /* success */
#endif
#define ERR_BAD_CARD_TYPE (-1)  /* card type above 30 */
#define ERR_BAD_HANDLE (-2)     /* card handle 32 or above */
#define ERR_NO_FREE_SLOT (-3)   /* all 32 card slots in use */
#define ERR_NOT_REGISTERED (-4) /* the handle's slot holds no card */
#define ERR_NOT_SUPPORTED (-5)  /* the card lacks the function */
#define ERR_BAD_CHANNEL (-6)    /* channel, port or line not below the card's count */
#define ERR_BAD_RANGE (-7)      /* range code not in the table; AO: voltage without a finite code */
#define ERR_CONT_NOT_ALLOWED (-8)      /* continuous operation not available for the function */
#define ERR_MIXED_RANGES (-9)          /* a one-range channel list carries different ranges */
#define ERR_LAST_CHANNEL_NONZERO (-10) /* list neither begins nor ends with channel 0 */
#define ERR_NOT_DESCENDING (-11)       /* consecutive list does not descend by 1 */
#define ERR_NOT_ASCENDING (-12)        /* consecutive list does not ascend by 1 */
#define ERR_DRIVER_OPEN (-13)          /* device not opened, or a refusal with status >= 0 */
#define ERR_EVENT_OPEN (-14)           /* an event announced by the driver cannot be opened */
#define ERR_COUNT_TOO_LARGE (-15)      /* transfer larger than the driver's buffer */
#define ERR_NOT_DOUBLE_BUFFERED (-16)  /* double-buffer transfer while the mode is off */
#define ERR_BAD_RATE (-17)             /* sample rate refused */
#define ERR_BAD_COUNTER_MODE (-18)     /* counter mode outside 0..5 */
#define ERR_BAD_COUNTER (-19)          /* counter number outside the card's counters */
#define ERR_BAD_COUNTER_STATE (-20)    /* reset state other than 0 or 1 */
#define ERR_BAD_COUNTER_OPTION (-21)   /* option flag other than 0 or 1 */
#define ERR_BAD_REF_VOLTAGE (-23) /* reference voltage outside -10.0..+10.0, NaN, or 0.0 in use */
#define ERR_PORT_CONFIG_FAILED (-35) /* the port-direction request failed */
#define ERR_BAD_PORT_DIRECTION (-36) /* direction code other than 1 or 2 */
#define ERR_BAD_PORT_WIDTH (-38)     /* port width other than 0, 8, 16 or 32 */
#define ERR_BAD_SWITCH_VALUE (-39)   /* switch value greater than 1 */
#define ERR_FILE_OPEN (-40)          /* the output file cannot be opened */
#define ERR_NO_MEMORY (-41)          /* the temporary memory block cannot be obtained */
#define ERR_VOLTAGE_POLARITY (-42)   /* voltage of the same sign as the reference voltage */
#define ERR_DELIVERY_FAILED (-43)    /* started, but the samples could not be delivered; stopped */

/* Analog-input range codes (full scale in the name). */
#define RANGE_BI_10V 1    /* -10 V .. +10 V */
#define RANGE_BI_5V 2     /* -5 V .. +5 V */
#define RANGE_BI_2V5 3    /* -2.5 V .. +2.5 V */
#define RANGE_BI_1V25 4   /* -1.25 V .. +1.25 V */
#define RANGE_BI_0V625 5  /* -0.625 V .. +0.625 V */
#define RANGE_BI_0V5 7    /* -0.5 V .. +0.5 V */
#define RANGE_BI_0V05 8   /* -0.05 V .. +0.05 V */
#define RANGE_BI_0V005 9  /* -0.005 V .. +0.005 V */
#define RANGE_BI_1V 10    /* -1 V .. +1 V */
#define RANGE_BI_0V1 11   /* -0.1 V .. +0.1 V */
#define RANGE_BI_0V01 12  /* -0.01 V .. +0.01 V */
#define RANGE_UNI_10V 15  /* 0 V .. 10 V */
#define RANGE_UNI_5V 16   /* 0 V .. 5 V */
#define RANGE_UNI_2V5 17  /* 0 V .. 2.5 V */
#define RANGE_UNI_1V25 18 /* 0 V .. 1.25 V */
#define RANGE_UNI_1V 19   /* 0 V .. 1 V */
#define RANGE_UNI_0V1 20  /* 0 V .. 0.1 V */
#define RANGE_UNI_0V01 21 /* 0 V .. 0.01 V */

/* Capability bits of a function family, as the driver reports them. */
#define CAP_SUPPORTED 0x0001      /* the card has the function */
#define CAP_LIST 0x0020           /* multi-channel reads and channel scans allowed */
#define CAP_LIST_ZERO_END 0x0040  /* a channel list begins or ends with channel 0 */
#define CAP_LIST_ASCENDING 0x0080 /* a consecutive list ascends (clear: descends) */
#define CAP_CONTINUOUS 0x0100     /* continuous (DMA) operation allowed */

/* syncMode of the continuous starts: 1 synchronous, any other value asynchronous. */
#define MODE_SYNC 1
#define MODE_ASYNC 0

/* Direction codes of DIO_PortConfig (their meaning is the card driver's). */
#define DIO_DIRECTION_1 1 /* sent to the driver as flag 1 */
#define DIO_DIRECTION_2 2 /* sent to the driver as flag 0 */

/* ---- Card registry ---- */
/* Register a card: returns its handle 0..31, or a negative status. */
StatusCode ORVEX_CALL Register_Card(CardType cardType, uint16_t boardNo);
/* Release a card: stops its notification threads, closes its events, its operations' output
 * files and its device, and releases the library's temporary blocks.
 * Unloading: while an interrupt notification is on, its thread holds a reference on
 * ORVEX-IO.dll, so FreeLibrary then leaves the DLL loaded: the cards stay registered and the
 * callbacks go on (a later LoadLibrary finds the card still registered). Switch the
 * notifications off (DIO_INT1_EventMessage / DIO_INT2_EventMessage with a negative mode) or
 * release the cards before unloading the library. */
StatusCode ORVEX_CALL Release_Card(CardHandle card);

/* ---- Event and buffer-view accessors (handles stay the library's; never close them) ---- */
StatusCode ORVEX_CALL AI_GetEvent(CardHandle card, OrvexHandle* event);
StatusCode ORVEX_CALL AO_GetEvent(CardHandle card, OrvexHandle* event);
StatusCode ORVEX_CALL DI_GetEvent(CardHandle card, OrvexHandle* event);
StatusCode ORVEX_CALL DO_GetEvent(CardHandle card, OrvexHandle* event);
/* Address of the driver's analog-input buffer (and of its first half). */
StatusCode ORVEX_CALL AI_GetView(CardHandle card, uint32_t* view);
StatusCode ORVEX_CALL DI_GetView(CardHandle card, uint32_t* view);
StatusCode ORVEX_CALL DO_GetView(CardHandle card, uint32_t* view);

/* ---- Analog-input configuration (stored, sent now and again before every start) ---- */
StatusCode ORVEX_CALL AI_K710_Config(CardHandle card, uint16_t configWord, uint16_t param1,
                                     uint16_t param2);
StatusCode ORVEX_CALL AI_K720_Config(CardHandle card, uint16_t configWord);
StatusCode ORVEX_CALL AI_K730_Config(CardHandle card, uint16_t configWord);
StatusCode ORVEX_CALL AI_K740_Config(CardHandle card, uint16_t configWord);
/* configWord = (w1 | w2) & 0x3FF */
StatusCode ORVEX_CALL AI_K780_Config(CardHandle card, uint16_t w1, uint16_t w2, uint16_t param1,
                                     uint16_t param2);
/* configWord = (w1 | w2 | w3 | w4) & 0x3FF */
StatusCode ORVEX_CALL AI_K850_Config(CardHandle card, uint16_t w1, uint16_t w2, uint16_t w3,
                                     uint16_t w4, uint16_t param1, uint16_t param2);

/* ---- Single-point analog input and voltage scaling ---- */
StatusCode ORVEX_CALL AI_ReadChannel(CardHandle card, uint16_t channel, uint16_t range,
                                     uint16_t* value);
StatusCode ORVEX_CALL AI_VReadChannel(CardHandle card, uint16_t channel, uint16_t range,
                                      double* voltage);
StatusCode ORVEX_CALL AI_VScale(CardHandle card, uint16_t range, uint32_t raw, double* voltage);
/* raw holds 32-bit samples on CARD_K730, CARD_K740_1, CARD_K740_2, 16-bit samples otherwise. */
StatusCode ORVEX_CALL AI_ContVScale(CardHandle card, uint16_t range, const void* raw,
                                    double* voltages, int32_t count);

/* ---- Continuous analog input (counts are samples of all channels together) ---- */
StatusCode ORVEX_CALL AI_ContReadChannel(CardHandle card, uint16_t channel, uint16_t range,
                                         void* buffer, uint32_t count, double sampleRate,
                                         uint16_t syncMode);
StatusCode ORVEX_CALL AI_ContReadMultiChannels(CardHandle card, uint16_t entries,
                                               const uint16_t* channels, const uint16_t* ranges,
                                               void* buffer, uint32_t count, double sampleRate,
                                               uint16_t syncMode);
/* Scans channels 0 .. lastChannel. */
StatusCode ORVEX_CALL AI_ContScanChannels(CardHandle card, uint16_t lastChannel, uint16_t range,
                                          void* buffer, uint32_t count, double sampleRate,
                                          uint16_t syncMode);
StatusCode ORVEX_CALL AI_AsyncCheck(CardHandle card, uint8_t* stopped, uint32_t* accessCount);
/* Stops the acquisition and delivers its samples. */
StatusCode ORVEX_CALL AI_AsyncClear(CardHandle card, uint32_t* accessCount);
StatusCode ORVEX_CALL AI_ContStatus(CardHandle card, uint16_t* status);
/* Size of the acquisition buffer in kilobytes. */
StatusCode ORVEX_CALL AI_InitialMemoryAllocated(CardHandle card, uint32_t* kilobytes);

/* ---- Analog-input double buffering ---- */
StatusCode ORVEX_CALL AI_AsyncDblBufferMode(CardHandle card, uint8_t mode);
StatusCode ORVEX_CALL AI_AsyncDblBufferHalfReady(CardHandle card, uint8_t* halfReady,
                                                 uint8_t* stopped);
StatusCode ORVEX_CALL AI_AsyncDblBufferTransfer(CardHandle card, void* buffer);

/* ---- Analog input into text files (append 0 truncates, non-zero appends) ---- */
StatusCode ORVEX_CALL AI_ContReadChannelToFile(CardHandle card, uint16_t channel, uint16_t range,
                                               const char* fileName, uint8_t append, uint32_t count,
                                               double sampleRate, uint16_t syncMode);
StatusCode ORVEX_CALL AI_ContReadMultiChannelsToFile(CardHandle card, uint16_t entries,
                                                     const uint16_t* channels,
                                                     const uint16_t* ranges, const char* fileName,
                                                     uint8_t append, uint32_t count,
                                                     double sampleRate, uint16_t syncMode);
StatusCode ORVEX_CALL AI_ContScanChannelsToFile(CardHandle card, uint16_t lastChannel,
                                                uint16_t range, const char* fileName,
                                                uint8_t append, uint32_t count, double sampleRate,
                                                uint16_t syncMode);

/* ---- Digital input ---- */
StatusCode ORVEX_CALL DI_H510_Config(CardHandle card, uint16_t settingWord, uint16_t optionMask1,
                                     uint16_t optionMask2, uint16_t optionMask3);
StatusCode ORVEX_CALL DI_H560A_Config(CardHandle card, uint16_t portWidth, uint16_t settingWord,
                                      uint16_t selector, uint16_t optionA, uint16_t optionB,
                                      uint8_t flagA, uint8_t flagB);
StatusCode ORVEX_CALL DI_H560B_Config(CardHandle card, uint16_t portWidth, uint16_t settingWord,
                                      uint16_t selector, uint16_t optionA, uint8_t extraValue,
                                      uint8_t flagA, uint8_t flagB);
StatusCode ORVEX_CALL DI_ReadPort(CardHandle card, uint16_t port, uint32_t* value);
StatusCode ORVEX_CALL DI_ReadLine(CardHandle card, uint16_t port, uint16_t line, uint16_t* state);
StatusCode ORVEX_CALL DI_ContReadPort(CardHandle card, uint16_t port, void* buffer, uint32_t count,
                                      double sampleRate, uint16_t syncMode);
/* Raw samples into a binary file (append 0 truncates, non-zero appends). */
StatusCode ORVEX_CALL DI_ContReadPortToFile(CardHandle card, uint16_t port, const char* fileName,
                                            uint8_t append, uint32_t count, double sampleRate,
                                            uint16_t syncMode);
StatusCode ORVEX_CALL DI_AsyncCheck(CardHandle card, uint8_t* stopped, uint32_t* progress);
StatusCode ORVEX_CALL DI_AsyncClear(CardHandle card, uint32_t* progress);
StatusCode ORVEX_CALL DI_AsyncDblBufferMode(CardHandle card, uint8_t mode);
StatusCode ORVEX_CALL DI_AsyncDblBufferHalfReady(CardHandle card, uint8_t* halfReady);
StatusCode ORVEX_CALL DI_AsyncDblBufferTransfer(CardHandle card, void* buffer);
StatusCode ORVEX_CALL DI_ContStatus(CardHandle card, uint16_t* status);
StatusCode ORVEX_CALL DI_InitialMemoryAllocated(CardHandle card, uint32_t* kilobytes);

/* ---- Digital output ---- */
StatusCode ORVEX_CALL DO_H510_Config(CardHandle card, uint16_t settingWord, uint16_t optionMask1,
                                     uint16_t optionMask2);
StatusCode ORVEX_CALL DO_H560A_Config(CardHandle card, uint16_t portWidth, uint16_t settingWord,
                                      uint16_t selector, uint16_t optionA, uint16_t optionB);
StatusCode ORVEX_CALL DO_H560B_Config(CardHandle card, uint16_t portWidth, uint16_t settingWord,
                                      uint16_t selector, uint16_t optionA, uint8_t extraValue,
                                      uint32_t extraLong);
/* Output setting of the multifunction cards, kept in the stored analog-input configuration. */
StatusCode ORVEX_CALL EDO_K710_Config(CardHandle card, uint16_t outputSetting);
StatusCode ORVEX_CALL DO_WritePort(CardHandle card, uint16_t port, uint32_t value);
StatusCode ORVEX_CALL DO_WriteLine(CardHandle card, uint16_t port, uint16_t line, uint16_t state);
StatusCode ORVEX_CALL DO_ReadPort(CardHandle card, uint16_t port, uint32_t* value);
StatusCode ORVEX_CALL DO_ReadLine(CardHandle card, uint16_t port, uint16_t line, uint16_t* state);
StatusCode ORVEX_CALL DO_ContWritePort(CardHandle card, uint16_t port, const void* buffer,
                                       uint32_t count, uint16_t repeatCount, double sampleRate,
                                       uint16_t syncMode);
StatusCode ORVEX_CALL DO_AsyncCheck(CardHandle card, uint8_t* stopped, uint32_t* progress);
StatusCode ORVEX_CALL DO_AsyncClear(CardHandle card, uint32_t* progress);
StatusCode ORVEX_CALL DO_AsyncDblBufferMode(CardHandle card, uint8_t mode);
StatusCode ORVEX_CALL DO_ContStatus(CardHandle card, uint16_t* status);
StatusCode ORVEX_CALL DO_InitialMemoryAllocated(CardHandle card, uint32_t* kilobytes);
StatusCode ORVEX_CALL DO_PGStart(CardHandle card, const void* pattern, uint32_t count,
                                 double sampleRate);
StatusCode ORVEX_CALL DO_PGStop(CardHandle card);

/* ---- Analog output ---- */
StatusCode ORVEX_CALL AO_G410A_Config(CardHandle card, uint16_t configWord);
StatusCode ORVEX_CALL AO_G420A_Config(CardHandle card, uint16_t configWord);
StatusCode ORVEX_CALL AO_K710_Config(CardHandle card, uint16_t configWord);
StatusCode ORVEX_CALL AO_K720_Config(CardHandle card, uint16_t channel, double refVoltage);
StatusCode ORVEX_CALL AO_WriteChannel(CardHandle card, uint16_t channel, uint16_t code);
StatusCode ORVEX_CALL AO_VScale(CardHandle card, uint16_t channel, double voltage, int16_t* code);
StatusCode ORVEX_CALL AO_VWriteChannel(CardHandle card, uint16_t channel, double voltage);

/* ---- Counters (CARD_J610 numbers its counters from 1, every other card from 0) ---- */
StatusCode ORVEX_CALL CTR_Setup(CardHandle card, uint16_t counter, uint16_t mode, uint32_t count,
                                uint16_t option);
StatusCode ORVEX_CALL CTR_Reset(CardHandle card, uint16_t counter, uint16_t state);
StatusCode ORVEX_CALL CTR_Read(CardHandle card, uint16_t counter, uint32_t* count);
StatusCode ORVEX_CALL CTR_J610_ClkSrc_Config(CardHandle card, uint16_t counter, uint16_t source);
StatusCode ORVEX_CALL CTR_J610_CK1_Config(CardHandle card, uint16_t value);
StatusCode ORVEX_CALL CTR_J610_Debounce_Config(CardHandle card, uint16_t value);

/* ---- Port direction and interrupt notification ---- */
StatusCode ORVEX_CALL DIO_PortConfig(CardHandle card, uint16_t port, uint16_t direction);
/* mode < 0 switches INT1 off; otherwise on, with its low byte as the driver's mode. Each signal
 * posts `message` to `window` (both parameters 0), then calls `callback`, on a library thread. */
StatusCode ORVEX_CALL DIO_INT1_EventMessage(CardHandle card, int16_t mode, OrvexWindow window,
                                            uint32_t message, OrvexCallback callback);
StatusCode ORVEX_CALL DIO_INT2_EventMessage(CardHandle card, int16_t mode, OrvexWindow window,
                                            uint32_t message, OrvexCallback callback);
/* Switches both sources in one request and hands out their two event handles. */
StatusCode ORVEX_CALL DIO_SetDualInterrupt(CardHandle card, int16_t int1Mode, int16_t int2Mode,
                                           OrvexHandle* events);

#ifdef __cplusplus
}
#endif

#endif /* ORVEX_IO_H */

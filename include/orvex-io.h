/**
 * @file orvex-io.h
 * @brief ORVEX-IO: the function library of the ORVEX PCI data-acquisition cards.
 *
 * Calling convention: on Windows every exported call is __stdcall (the convention of the Windows
 * API itself), exported from ORVEX-IO.dll under its plain, undecorated name. C and C++ callers
 * get this from ORVEX_CALL; foreign-function loaders must declare the calls as stdcall
 * ("WINAPI"). On other platforms the calls use the platform's C convention.
 *
 * Every call except Register_Card takes the card handle first and returns a StatusCode:
 * NO_ERROR (0), one of the library's negative ERR_ codes below, or, when the card's driver
 * refused a request, the driver's own status word unchanged, which may be positive: test a
 * result with `!= NO_ERROR`, never with `< 0`. A refusal whose status word is 0 (on Windows the
 * common form: the driver failed the request without writing a status) is reported as
 * ERR_DRIVER_OPEN, so that a failure never reads as success. Register_Card alone reports every
 * refusal whose word is 0 or positive as ERR_DRIVER_OPEN, so that none reads as a handle.
 *
 * The library takes no locks: calls for one card and one direction must come one after another,
 * and Register_Card / Release_Card must not run concurrently with other calls on the same card.
 *
 * How to read the call descriptions:
 * - The statuses of a call are listed in the order in which the call checks for them; the first
 *   check that fails decides the status and, unless a description says otherwise, nothing has
 *   been sent to the driver and nothing has been stored or written through a pointer.
 * - "The guard" is the check that opens most calls, against the handle and against what the
 *   card's driver reported at registration for the call's family (analog input, analog output,
 *   digital input or digital output), in this order: ERR_BAD_HANDLE (handle 32 or above),
 *   ERR_NOT_REGISTERED (free slot), ERR_NOT_SUPPORTED (the family is not reported), then, when
 *   the call names them, ERR_BAD_CHANNEL (a channel or port not below the family's count),
 *   ERR_COUNT_TOO_LARGE (the transfer does not fit the driver's buffer) and
 *   ERR_CONT_NOT_ALLOWED (continuous operation not reported).
 * - "A driver status" is the status word of a request that the driver refused, returned
 *   unchanged when it is not 0, negative or positive; a refusal whose status word is 0 is
 *   returned as ERR_DRIVER_OPEN, so that a failure never reads as success.
 * - An output pointer may be NULL: the call then does its work and stores nothing there.
 *
 * The examples in examples/ are complete programs; docs/guide.md explains each task with a
 * program and its output.
 */
#ifndef ORVEX_IO_H
#define ORVEX_IO_H

#include <stdint.h>

/**
 * @defgroup version Version
 * @brief The library's version (semantic versioning: a new MAJOR changes the calls or their
 * meaning).
 *
 * The build refuses to configure when these differ from its project version, so the header, the
 * DLL's version resource and the packages always name the same release.
 * @{
 */
/** The major version: a new one changes calls or their meaning. */
#define ORVEX_IO_VERSION_MAJOR 1
/** The minor version: a new one adds calls or behaviour. */
#define ORVEX_IO_VERSION_MINOR 0
/** The patch version: a new one mends faults. */
#define ORVEX_IO_VERSION_PATCH 0
#define ORVEX_IO_VERSION_TEXT_(n) #n
/** The text of a number macro: ORVEX_IO_VERSION_TEXT(ORVEX_IO_VERSION_MAJOR) is "1". */
#define ORVEX_IO_VERSION_TEXT(n) ORVEX_IO_VERSION_TEXT_(n)
/** "MAJOR.MINOR.PATCH", a string literal. */
#define ORVEX_IO_VERSION_STRING                                                \
  ORVEX_IO_VERSION_TEXT(ORVEX_IO_VERSION_MAJOR)                                \
  "." ORVEX_IO_VERSION_TEXT(ORVEX_IO_VERSION_MINOR) "." ORVEX_IO_VERSION_TEXT( \
      ORVEX_IO_VERSION_PATCH)
/** @} */

/**
 * @defgroup conventions Calling convention and types
 * @brief The export macro, the handle and status types and the callback type.
 * @{
 */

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
/** The calling convention of every exported call: __stdcall on Windows, the C convention
 * elsewhere. Stands between the result type and the name. */
#define ORVEX_CALL
/** The calling convention of the application's notification callback (__stdcall on Windows). */
#define ORVEX_CALLBACK
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** A registered card: its slot index 0..31, as Register_Card returned it. */
typedef uint16_t CardHandle;
/** A card type: one of the CARD_ constants, from CARD_NONE (0) up (see @ref cardtypes). */
typedef uint16_t CardType;
/** The result of every call: NO_ERROR, an ERR_ code, or a driver's status word (see
 * @ref status). Register_Card returns the card handle (0..31) in it on success. */
typedef int16_t StatusCode;

/** A system event handle (a HANDLE on Windows), owned by the library: wait on it, never close
 * it. It stays valid until Release_Card. */
typedef void* OrvexHandle;
/** A window handle (HWND on Windows) that interrupt notifications post their message to. */
typedef void* OrvexWindow;
/** The interrupt notification callback: no arguments, no result, ORVEX_CALLBACK convention.
 * It runs on a thread of the library (see DIO_INT1_EventMessage). */
typedef void(ORVEX_CALLBACK* OrvexCallback)(void);

/** @} */

/**
 * @defgroup cardtypes Card types
 * @brief The cardType argument of Register_Card. docs/cards.md lists what the library does
 * differently for each.
 *
 * The type chooses the card's driver device (`\\.\<name>W<board in hex>`, the name shared by
 * the variants of one card: ORVG410, ORVH560A, ORVK780, ...) and the rules that the library ties
 * to the type: the timer's sample-rate limit (the frequency below), the voltage scaling of analog
 * input, the conversion of analog output, the counter numbering and the digital family. Everything
 * else (channel counts, sample widths, range tables, buffer sizes, event names) is what the card's
 * driver reports at registration.
 * @{
 */
#define CARD_NONE 0    /**< no card type: the device `\\.\W<board>`, no rules of the library */
#define CARD_G410_1 1  /**< analog output, fixed +-10 V conversion */
#define CARD_G410_2 2  /**< analog output, conversion chosen by the AO configuration word */
#define CARD_G420_1 3  /**< analog output, fixed +-10 V conversion */
#define CARD_G420_2 4  /**< analog output, conversion chosen by the AO configuration word */
#define CARD_H510 5    /**< DMA digital I/O through driver buffers, 2 MHz */
#define CARD_H521 6    /**< digital I/O */
#define CARD_H522 7    /**< digital I/O; its interrupt notifications use card flag 0 */
#define CARD_H523 8    /**< digital I/O */
#define CARD_H531 9    /**< digital I/O */
#define CARD_H532 10   /**< digital I/O */
#define CARD_H541 11   /**< digital I/O */
#define CARD_H542 12   /**< digital I/O */
#define CARD_H550 13   /**< digital I/O */
#define CARD_H560A 14  /**< DMA digital I/O into the application's memory, 10 MHz */
#define CARD_H560B 15  /**< DMA digital I/O into the application's memory, 10 MHz */
#define CARD_H571 16   /**< digital I/O */
#define CARD_H572 17   /**< digital I/O */
#define CARD_H573 18   /**< digital I/O */
#define CARD_J610 19   /**< counter card, counters numbered from 1 */
#define CARD_K710_1 20 /**< multifunction, 12-bit analog input, 100 kHz */
#define CARD_K710_2 21 /**< multifunction, 16-bit analog input, 100 kHz */
#define CARD_K720 22   /**< multifunction, AO against a reference voltage, 110 kHz */
#define CARD_K730 23   /**< multifunction, 32-bit analog-input words, 25 kHz */
#define CARD_K740_1 24 /**< multifunction, 32-bit analog-input words, 100 kHz */
#define CARD_K740_2 25 /**< multifunction, 32-bit analog-input words, 100 kHz */
#define CARD_K780_1 26 /**< multifunction, sample pairs exchanged by the hardware, 330 kHz */
#define CARD_K780_2 27 /**< multifunction, sample pairs exchanged by the hardware, 330 kHz */
#define CARD_K780_3 28 /**< multifunction, 16-bit, sample pairs exchanged, 330 kHz */
#define CARD_K850_1 29 /**< fast analog input, 40 MHz */
#define CARD_K850_2 30 /**< fast analog input, 40 MHz */
/** @} */

/**
 * @defgroup status Status codes
 * @brief What every call returns. orvex-io-status.h gives each its name and a sentence.
 *
 * A call returns NO_ERROR, one of the negative codes below, or the status word of a driver
 * request that failed, passed on unchanged (any other value; drivers use negative words). The
 * gaps in the numbering (-22, -24 to -34, -37) are codes the library does not use. The guide
 * (docs/guide.md, chapter "Troubleshooting") gives each code's likely cause and what to do.
 * @{
 */
/* Windows defines NO_ERROR (0) in <winerror.h>: take the system's, in either order of includes. */
#if defined(_WIN32)
#include <winerror.h>
#endif
#ifndef NO_ERROR
#define NO_ERROR 0 /**< success */
#endif
#define ERR_BAD_CARD_TYPE (-1)    /**< card type above the last CARD_ constant */
#define ERR_BAD_HANDLE (-2)       /**< card handle 32 or above */
#define ERR_NO_FREE_SLOT (-3)     /**< all 32 card slots in use */
#define ERR_NOT_REGISTERED (-4)   /**< the handle's slot holds no card */
#define ERR_NOT_SUPPORTED (-5)    /**< the card lacks the function */
#define ERR_BAD_CHANNEL (-6)      /**< channel, port or line not below the card's count */
#define ERR_BAD_RANGE (-7)        /**< range code not in the card's table; AO: no finite code */
#define ERR_CONT_NOT_ALLOWED (-8) /**< continuous operation not available for the function */
#define ERR_MIXED_RANGES (-9)     /**< a one-range channel list carries different ranges */
#define ERR_LAST_CHANNEL_NONZERO (-10) /**< list neither begins nor ends with channel 0 */
#define ERR_NOT_DESCENDING (-11)       /**< consecutive list does not descend by 1 */
#define ERR_NOT_ASCENDING (-12)        /**< consecutive list does not ascend by 1 */
#define ERR_DRIVER_OPEN (-13)          /**< device not opened, or a refusal with status >= 0 */
#define ERR_EVENT_OPEN (-14)           /**< an event announced by the driver cannot be opened */
#define ERR_COUNT_TOO_LARGE (-15)      /**< transfer larger than the driver's buffer */
#define ERR_NOT_DOUBLE_BUFFERED (-16)  /**< double-buffer transfer while the mode is off */
#define ERR_BAD_RATE (-17)             /**< sample rate refused */
#define ERR_BAD_COUNTER_MODE (-18)     /**< counter mode outside 0..5 */
#define ERR_BAD_COUNTER (-19)          /**< counter number outside the card's counters */
#define ERR_BAD_COUNTER_STATE (-20)    /**< reset state other than 0 or 1 */
#define ERR_BAD_COUNTER_OPTION (-21)   /**< option flag other than 0 or 1 */
#define ERR_BAD_REF_VOLTAGE (-23)      /**< reference voltage out of -10..+10, NaN, or 0 in use */
#define ERR_PORT_CONFIG_FAILED (-35)   /**< the port-direction request failed */
#define ERR_BAD_PORT_DIRECTION (-36)   /**< direction code other than 1 or 2 */
#define ERR_BAD_PORT_WIDTH (-38)       /**< port width other than 0, 8, 16 or 32 */
#define ERR_BAD_SWITCH_VALUE (-39)     /**< switch value greater than 1 */
#define ERR_FILE_OPEN (-40)            /**< the output file cannot be opened */
#define ERR_NO_MEMORY (-41)            /**< the temporary memory block cannot be obtained */
#define ERR_VOLTAGE_POLARITY (-42)     /**< voltage of the same sign as the reference voltage */
#define ERR_DELIVERY_FAILED (-43)      /**< started, but not delivered: stopped */
#define ERR_FILE_WRITE (-44)           /**< the output file could not be written: closed */
/** @} */

/**
 * @defgroup ranges Analog-input range codes
 * @brief The range argument of the analog-input calls: the full scale is in the name.
 *
 * A card accepts the codes of the range table its driver reports (up to 20 entries); the
 * library sends the driver the table's setting for the code, never the code itself. The voltage
 * scaling of a code is the library's own, per card type (docs/cards.md); a code that the card
 * accepts but has no scaling rule for reads raw values and converts nothing.
 * @{
 */
#define RANGE_BI_10V 1    /**< -10 V .. +10 V */
#define RANGE_BI_5V 2     /**< -5 V .. +5 V */
#define RANGE_BI_2V5 3    /**< -2.5 V .. +2.5 V */
#define RANGE_BI_1V25 4   /**< -1.25 V .. +1.25 V */
#define RANGE_BI_0V625 5  /**< -0.625 V .. +0.625 V */
#define RANGE_BI_0V5 7    /**< -0.5 V .. +0.5 V */
#define RANGE_BI_0V05 8   /**< -0.05 V .. +0.05 V */
#define RANGE_BI_0V005 9  /**< -0.005 V .. +0.005 V */
#define RANGE_BI_1V 10    /**< -1 V .. +1 V */
#define RANGE_BI_0V1 11   /**< -0.1 V .. +0.1 V */
#define RANGE_BI_0V01 12  /**< -0.01 V .. +0.01 V */
#define RANGE_UNI_10V 15  /**< 0 V .. 10 V */
#define RANGE_UNI_5V 16   /**< 0 V .. 5 V */
#define RANGE_UNI_2V5 17  /**< 0 V .. 2.5 V */
#define RANGE_UNI_1V25 18 /**< 0 V .. 1.25 V */
#define RANGE_UNI_1V 19   /**< 0 V .. 1 V */
#define RANGE_UNI_0V1 20  /**< 0 V .. 0.1 V */
#define RANGE_UNI_0V01 21 /**< 0 V .. 0.01 V */
/** @} */

/**
 * @defgroup caps Capability bits and modes
 * @brief What a driver reports per function family, and the mode arguments of the calls.
 * @{
 */
/* Capability bits of a function family, as the driver reports them. */
#define CAP_SUPPORTED 0x0001      /**< the card has the function */
#define CAP_LIST 0x0020           /**< multi-channel reads and channel scans allowed */
#define CAP_LIST_ZERO_END 0x0040  /**< a channel list begins or ends with channel 0 */
#define CAP_LIST_ASCENDING 0x0080 /**< a consecutive list ascends (clear: descends) */
#define CAP_CONTINUOUS 0x0100     /**< continuous (DMA) operation allowed */

/* syncMode of the continuous starts: 1 synchronous, any other value asynchronous. */
#define MODE_SYNC 1  /**< syncMode: the start returns when the transfer is complete */
#define MODE_ASYNC 0 /**< syncMode: the start returns at once (any value but 1 is asynchronous) */

/* Direction codes of DIO_PortConfig (their meaning is the card driver's). */
#define DIO_DIRECTION_1 1 /**< DIO_PortConfig direction sent to the driver as flag 1 */
#define DIO_DIRECTION_2 2 /**< DIO_PortConfig direction sent to the driver as flag 0 */
/** @} */

/**
 * @defgroup registry Card registry
 * @brief Registering and releasing a card. See examples/read_sample.c.
 *
 * The library keeps a table of 32 slots for the life of the process; a card's handle is its
 * slot. When the library is unloaded (process detach), every card still registered is released.
 * @{
 */

/**
 * @brief Registers a card: opens its driver's device, reads the card's description and opens
 * the events the driver announces.
 *
 * The device is `\\.\<card name>W<boardNo in hex>`, for example `\\.\ORVK780W0` for a
 * CARD_K780_1 on board 0. The description (capabilities, channel counts, sample widths, range
 * table, buffer sizes and views, event names, counter count, timer clock) is kept in the slot
 * for every later call. The slot starts with double buffering off in every direction, both
 * interrupt sources off, the analog-output configuration word 0, both CARD_K720 reference
 * voltages -5.0 V and the counter card's clock configuration 0.
 *
 * @param cardType the card type, one of the CARD_ constants (see @ref cardtypes).
 * @param boardNo the board number that the card's driver gave the card (0 for the first card of
 *        its type).
 * @return the handle 0..31 (the lowest free slot) on success, otherwise a negative status:
 * @retval ERR_BAD_CARD_TYPE cardType is above the last CARD_ constant.
 * @retval ERR_NO_FREE_SLOT all 32 slots hold a registered card.
 * @retval ERR_DRIVER_OPEN the device cannot be opened (no such card or board, no driver, or a
 *         driver that refuses a second open of a card registered already), or the driver refused
 *         the description request with a status word of 0 or above.
 * @retval DRIVER_STATUS the driver refused the description request with a negative word.
 * @retval ERR_EVENT_OPEN an event that the description names (INT1/INT2, the auxiliary event, or
 *         a family's event) cannot be opened; everything opened is closed again.
 * On every failure the slot stays free and nothing stays open.
 */
StatusCode ORVEX_CALL Register_Card(CardType cardType, uint16_t boardNo);

/**
 * @brief Releases a card: stops its notification threads, closes its events, the output files of
 * its operations and its device, and frees its slot. It sends no request to the driver.
 *
 * A notification callback that is running completes first (unless Release_Card is called from
 * that callback, which is allowed). A running continuous operation is not stopped in the driver
 * and delivers nothing more: its file keeps what was written before, and the caller's buffer is
 * the caller's again (on CARD_H560A/CARD_H560B the driver may still be writing into it). Clear
 * it (AI_AsyncClear, DI_AsyncClear, DO_AsyncClear) before releasing to have its samples. The
 * temporary block of a CARD_H560A/CARD_H560B DI_ContReadPortToFile that was never cleared is not
 * freed, since closing the device does not promise that the driver's DMA has stopped: the
 * library keeps it, never reused, until it is unloaded. The handle may be given out again by the
 * next Register_Card.
 *
 * Unloading: while an interrupt notification is on, its thread holds a reference on the library
 * (ORVEX-IO.dll), so FreeLibrary then leaves it loaded: the cards stay registered, the callbacks
 * go on, and a later LoadLibrary finds the cards still registered. Switch the notifications off
 * (DIO_INT1_EventMessage / DIO_INT2_EventMessage with a negative mode) or release the cards
 * before unloading the library.
 *
 * @param card the card's handle.
 * @retval NO_ERROR released.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 */
StatusCode ORVEX_CALL Release_Card(CardHandle card);

/** @} */

/**
 * @defgroup accessors Event and buffer-view accessors
 * @brief What registration took from the driver, handed out without a request.
 *
 * Event handles stay the library's: wait on them, never close them; they are closed by
 * Release_Card. A view is the 32-bit address of the driver's buffer of a family, as the driver
 * reported it (on 32-bit Windows a pointer into the process). Each accessor checks only the
 * handle, in this order: ERR_BAD_HANDLE (32 or above), ERR_NOT_REGISTERED (free slot); on
 * either nothing is written.
 *
 * Waiting for the card instead of polling it (Windows):
 * @code
 * OrvexHandle event = NULL;
 * if (AI_GetEvent(card, &event) == NO_ERROR && event != NULL)
 *   WaitForSingleObject((HANDLE)event, 100); // then AI_AsyncCheck or a half-ready poll
 * @endcode
 * @{
 */

/**
 * @brief The analog-input event of the card, which its driver signals as acquisition
 * progresses (its meaning is the driver's).
 * @param card the card's handle.
 * @param[out] event receives the handle, or NULL when the driver announced no analog-input event.
 * @retval NO_ERROR stored.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 */
StatusCode ORVEX_CALL AI_GetEvent(CardHandle card, OrvexHandle* event);
/**
 * @brief The analog-output event of the card.
 * @param card the card's handle.
 * @param[out] event receives the handle, or NULL when the driver announced no analog-output event.
 * @retval NO_ERROR stored.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 */
StatusCode ORVEX_CALL AO_GetEvent(CardHandle card, OrvexHandle* event);
/**
 * @brief The digital-input event of the card.
 * @param card the card's handle.
 * @param[out] event receives the handle, or NULL when the driver announced no digital-input event.
 * @retval NO_ERROR stored.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 */
StatusCode ORVEX_CALL DI_GetEvent(CardHandle card, OrvexHandle* event);
/**
 * @brief The digital-output event of the card.
 * @param card the card's handle.
 * @param[out] event receives the handle, or NULL when the driver announced no digital-output event.
 * @retval NO_ERROR stored.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 */
StatusCode ORVEX_CALL DO_GetEvent(CardHandle card, OrvexHandle* event);
/**
 * @brief Address of the driver's analog-input buffer (and of its first half).
 * @param card the card's handle.
 * @param[out] view receives the 32-bit address as the driver reported it (0 when it reported none).
 * @retval NO_ERROR stored.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 */
StatusCode ORVEX_CALL AI_GetView(CardHandle card, uint32_t* view);
/**
 * @brief Address of the driver's digital-input buffer (and of its first half).
 * @param card the card's handle.
 * @param[out] view receives the 32-bit address as the driver reported it (0 when it reported none).
 * @retval NO_ERROR stored.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 */
StatusCode ORVEX_CALL DI_GetView(CardHandle card, uint32_t* view);
/**
 * @brief Address of the driver's digital-output buffer. On CARD_H510 an application may fill
 * it itself and start DO_ContWritePort with a NULL buffer.
 * @param card the card's handle.
 * @param[out] view receives the 32-bit address as the driver reported it (0 when it reported none).
 * @retval NO_ERROR stored.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 */
StatusCode ORVEX_CALL DO_GetView(CardHandle card, uint32_t* view);

/** @} */

/**
 * @defgroup aiconfig Analog-input configuration
 * @brief Stored, sent now and again before every continuous start.
 *
 * The library keeps one 16-byte analog-input configuration per card: the configuration word at
 * offset 2, param1 at 4, param2 at 6 and the multifunction cards' digital-output setting
 * (EDO_K710_Config) at 8. Each call changes its fields of the stored block, stores it, and
 * sends it to the driver; a block the driver refuses stays stored and goes out again with the
 * next continuous start. The meaning of the words is the card's. The calls are named after the
 * card they are made for, but any card that reports analog input accepts each of them.
 *
 * On CARD_K850_1 and CARD_K850_2, bits 8-9 of the configuration word equal to 2 select the
 * fixed timer divisor 2: continuous starts then neither convert nor check their sample rate.
 *
 * Every configuration call returns, in this order: ERR_BAD_HANDLE, ERR_NOT_REGISTERED,
 * ERR_NOT_SUPPORTED (the card reports no analog input), then NO_ERROR or a driver status.
 *
 * examples/acquire_list.c configures a K780 card (AI_K780_Config) before its acquisition:
 * @code
 * StatusCode status = AI_K780_Config(card, 0, 0, 0, 0); // stored, sent now and at each start
 * @endcode
 * @{
 */

/**
 * @brief Sets the configuration word and both parameters (CARD_K710_1, CARD_K710_2).
 * @param card the card's handle.
 * @param configWord the configuration word, sent as given.
 * @param param1 the first parameter, sent as given.
 * @param param2 the second parameter, sent as given.
 * @retval NO_ERROR stored and accepted by the driver.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no analog input.
 * @retval DRIVER_STATUS the driver refused it (it stays stored).
 */
StatusCode ORVEX_CALL AI_K710_Config(CardHandle card, uint16_t configWord, uint16_t param1,
                                     uint16_t param2);
/**
 * @brief Sets the configuration word (CARD_K720); the stored parameters are kept.
 * @param card the card's handle.
 * @param configWord the configuration word, sent as given.
 * @retval NO_ERROR stored and accepted by the driver.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no analog input.
 * @retval DRIVER_STATUS the driver refused it (it stays stored).
 */
StatusCode ORVEX_CALL AI_K720_Config(CardHandle card, uint16_t configWord);
/**
 * @brief Sets the configuration word (CARD_K730); the stored parameters are kept.
 * @param card the card's handle.
 * @param configWord the configuration word, sent as given.
 * @retval NO_ERROR stored and accepted by the driver.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no analog input.
 * @retval DRIVER_STATUS the driver refused it (it stays stored).
 */
StatusCode ORVEX_CALL AI_K730_Config(CardHandle card, uint16_t configWord);
/**
 * @brief Sets the configuration word (CARD_K740_1, CARD_K740_2); the stored parameters are kept.
 * @param card the card's handle.
 * @param configWord the configuration word, sent as given.
 * @retval NO_ERROR stored and accepted by the driver.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no analog input.
 * @retval DRIVER_STATUS the driver refused it (it stays stored).
 */
StatusCode ORVEX_CALL AI_K740_Config(CardHandle card, uint16_t configWord);
/**
 * @brief Sets the configuration word from two parts and both parameters (CARD_K780_1 .. _3).
 *
 * The configuration word sent is (w1 | w2) & 0x3FF: only bits 0 to 9 reach the driver.
 * @param card the card's handle.
 * @param w1 the first part of the configuration word.
 * @param w2 the second part of the configuration word.
 * @param param1 the first parameter, sent as given.
 * @param param2 the second parameter, sent as given.
 * @retval NO_ERROR stored and accepted by the driver.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no analog input.
 * @retval DRIVER_STATUS the driver refused it (it stays stored).
 */
StatusCode ORVEX_CALL AI_K780_Config(CardHandle card, uint16_t w1, uint16_t w2, uint16_t param1,
                                     uint16_t param2);
/**
 * @brief Sets the configuration word from four parts and both parameters (CARD_K850_1, _2).
 *
 * The configuration word sent is (w1 | w2 | w3 | w4) & 0x3FF. Bits 8-9 equal to 2 select the
 * fixed timer divisor 2 for the continuous starts.
 * @param card the card's handle.
 * @param w1 the first part of the configuration word.
 * @param w2 the second part of the configuration word.
 * @param w3 the third part of the configuration word.
 * @param w4 the fourth part of the configuration word.
 * @param param1 the first parameter, sent as given.
 * @param param2 the second parameter, sent as given.
 * @retval NO_ERROR stored and accepted by the driver.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no analog input.
 * @retval DRIVER_STATUS the driver refused it (it stays stored).
 */
StatusCode ORVEX_CALL AI_K850_Config(CardHandle card, uint16_t w1, uint16_t w2, uint16_t w3,
                                     uint16_t w4, uint16_t param1, uint16_t param2);

/** @} */

/**
 * @defgroup aisingle Single-point analog input and voltage scaling
 * @brief One sample read now, and raw samples converted into volts.
 *
 * The conversion is the library's own per card type and range code (the driver takes no part):
 * a code k is taken from the low 16 bits r of the raw sample, and volts = k x FS / N, FS the
 * range's full scale. docs/cards.md lists the rule of every pair; in short:
 * CARD_K710_1 (int16)r >> 4, N 2048; CARD_K710_2, CARD_K740_1, CARD_K740_2 and the bipolar
 * ranges of CARD_K780_3 (int16)r, N 32768; CARD_K720, CARD_K780_1, CARD_K780_2 (r >> 4) - 2048,
 * N 2048 bipolar and r >> 4, N 4095 unipolar; CARD_K730 (r & 0xFFF) - 2048, N 2048 bipolar and
 * r & 0xFFF, N 4095 unipolar; CARD_K780_3 unipolar (int16)r + 32768, N 65535; CARD_K850_1 r,
 * N 512 and CARD_K850_2 r, N 2048. A range code that the card accepts but that has no rule for
 * the type converts nothing: the call succeeds and the caller's value stays as it was.
 *
 * See examples/read_sample.c.
 * @{
 */

/**
 * @brief Reads one sample of one channel now.
 *
 * Sends one read request with the channel, the driver's setting for the range code and the
 * sample width in bytes ((sampleBits + 7) / 8; 2 on CARD_K730, CARD_K740_1 and CARD_K740_2,
 * which read 16-bit values singly).
 * @param card the card's handle.
 * @param channel the channel, below the card's analog-input channel count.
 * @param range a range code of the card's range table (@ref ranges).
 * @param[out] value receives the low 16 bits of the sample, raw as the card delivers it.
 * @retval NO_ERROR read.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no analog input.
 * @retval ERR_BAD_CHANNEL channel is not below the channel count.
 * @retval ERR_BAD_RANGE range is not in the card's range table.
 * @retval DRIVER_STATUS the driver refused the read.
 */
StatusCode ORVEX_CALL AI_ReadChannel(CardHandle card, uint16_t channel, uint16_t range,
                                     uint16_t* value);
/**
 * @brief Reads one sample of one channel now, in volts: AI_ReadChannel followed by the
 * conversion of AI_VScale.
 * @param card the card's handle.
 * @param channel the channel, below the card's analog-input channel count.
 * @param range a range code of the card's range table.
 * @param[out] voltage receives the sample in volts; stays as it was when the card type has no
 *        rule for the range (the call still returns NO_ERROR).
 * @retval NO_ERROR read.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no analog input.
 * @retval ERR_BAD_CHANNEL channel is not below the channel count.
 * @retval ERR_BAD_RANGE range is not in the card's range table.
 * @retval DRIVER_STATUS the driver refused the read.
 */
StatusCode ORVEX_CALL AI_VReadChannel(CardHandle card, uint16_t channel, uint16_t range,
                                      double* voltage);
/**
 * @brief Converts one raw sample into volts by the card type's rule for the range. Sends
 * nothing.
 * @param card the card's handle.
 * @param range a range code of the card's range table.
 * @param raw a raw sample as delivered (a 32-bit word on CARD_K730 and CARD_K740_x); only its
 *        low 16 bits are used.
 * @param[out] voltage receives the volts; stays as it was when the type has no rule for range.
 * @retval NO_ERROR converted (or no rule).
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no analog input.
 * @retval ERR_BAD_RANGE range is not in the card's range table.
 */
StatusCode ORVEX_CALL AI_VScale(CardHandle card, uint16_t range, uint32_t raw, double* voltage);
/**
 * @brief Converts a buffer of raw samples into volts, all by one range's rule. Sends nothing.
 *
 * Use it on a buffer that a continuous start delivered; with a channel list of several ranges,
 * convert each channel's samples with its own range.
 * @param card the card's handle.
 * @param range a range code of the card's range table.
 * @param raw count samples: 32-bit words on CARD_K730, CARD_K740_1, CARD_K740_2 (low 16 bits
 *        used), 16-bit samples on every other card.
 * @param[out] voltages receives count doubles; untouched when the type has no rule for range.
 * @param count the number of samples; 0 or negative converts nothing.
 * @retval NO_ERROR converted (or nothing to convert: no rule, count <= 0, or a NULL buffer).
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no analog input.
 * @retval ERR_BAD_RANGE range is not in the card's range table.
 */
StatusCode ORVEX_CALL AI_ContVScale(CardHandle card, uint16_t range, const void* raw,
                                    double* voltages, int32_t count);

/** @} */

/**
 * @defgroup aicont Continuous analog input
 * @brief Timer-paced acquisition of count samples into the driver's buffer, delivered into
 * the caller's buffer. Counts are samples of all channels together.
 *
 * A start checks its arguments (statuses below, in order), then:
 * 1. in double-buffer mode (AI_AsyncDblBufferMode) halves count: the driver fills two halves of
 *    count / 2 samples each in turn;
 * 2. closes a text file that a replaced operation left open, and records the start (the
 *    caller's buffer, the count);
 * 3. converts the sample rate into the timer divisor: trunc(timer clock in kHz x 1000 /
 *    sampleRate). ERR_BAD_RATE when the rate is zero, negative, not a number, above the card
 *    type's limit (docs/cards.md), on a type without a timer, or when the divisor reaches 2^32.
 *    On CARD_K850_x with configuration bits 8-9 equal to 2 the divisor is 2 and the rate is not
 *    used;
 * 4. checks that the driver's buffer, at the address the driver reported for it, can be read
 *    for the delivery (count samples; each half in double-buffer mode after a file start):
 *    ERR_COUNT_TOO_LARGE, nothing sent, when it cannot. Only a start that has somewhere to
 *    deliver (a buffer or a file) is held to it;
 * 5. sends the stored analog-input configuration (a refusal is returned as its driver status);
 * 6. sends the start request: the count, the divisor, the channel entries (channel and the
 *    driver's range setting) and syncMode;
 * 7. with syncMode 1 (MODE_SYNC) and double buffering off, the driver returns when the count is
 *    in its buffer, and the start delivers it into the caller's buffer before returning
 *    (ERR_DELIVERY_FAILED when the driver's buffer can no longer be read: the run is over, its
 *    samples are not delivered). Any other syncMode returns at once: AI_AsyncCheck follows the
 *    acquisition, AI_AsyncClear stops it and delivers.
 *
 * A refused start (any status) keeps no file and no buffer: the caller may free the buffer.
 * Delivery copies count samples of the card's sample width ((sampleBits + 7) / 8 bytes; 4 on
 * CARD_K730, CARD_K740_1, CARD_K740_2) in acquisition order. The K780 cards' hardware stores each
 * pair of 16-bit samples exchanged; delivery exchanges them back, so the caller receives the
 * samples in channel-list order. The library keeps the caller's buffer from an asynchronous
 * start until the clear has delivered: it must stay valid until then.
 *
 * The asynchronous operation:
 * @dotfile continuous.dot
 *
 * See examples/acquire_list.c and the guide's chapter "Continuous acquisition".
 * @{
 */

/**
 * @brief Starts continuous acquisition of one channel.
 * @param card the card's handle.
 * @param channel the channel, below the card's analog-input channel count.
 * @param range a range code of the card's range table.
 * @param[out] buffer receives count samples (see above); may be NULL to leave them in the
 *        driver's buffer (AI_GetView). Kept by the library until delivered.
 * @param count samples to acquire; count x sample width must fit the driver's buffer.
 * @param sampleRate samples per second, within the card type's timer limit.
 * @param syncMode MODE_SYNC (1) to return when delivered; any other value to return at once.
 * @return NO_ERROR: started (synchronous: acquired and delivered). Otherwise the first check that
 * fails, in this order:
 * 1. ERR_BAD_HANDLE: card is 32 or above.
 * 2. ERR_NOT_REGISTERED: the slot holds no card.
 * 3. ERR_NOT_SUPPORTED: the card reports no analog input.
 * 4. ERR_BAD_CHANNEL: channel is not below the channel count.
 * 5. ERR_COUNT_TOO_LARGE: count x sample width exceeds the driver's buffer.
 * 6. ERR_CONT_NOT_ALLOWED: the card reports no continuous analog input.
 * 7. ERR_BAD_RANGE: range is not in the card's range table.
 * 8. ERR_BAD_RATE: the sample rate is refused (see above).
 * 9. ERR_COUNT_TOO_LARGE: the driver's buffer cannot be read for the delivery (step 4).
 * 10. DRIVER_STATUS: the driver refused the configuration or the start.
 * 11. ERR_DELIVERY_FAILED: (synchronous) the run is over but its samples could not be read.
 */
StatusCode ORVEX_CALL AI_ContReadChannel(CardHandle card, uint16_t channel, uint16_t range,
                                         void* buffer, uint32_t count, double sampleRate,
                                         uint16_t syncMode);
/**
 * @brief Starts continuous acquisition of a channel list: entries channels, sampled in turn.
 *
 * What a list may be is the driver's report (CAP_ flags and its range-list size):
 * - a card with a range per entry (range-list size above 1) takes up to 255 entries, each with
 *   its own range, channels in any order; every entry goes to the driver;
 * - any other card takes one range for the whole list, and consecutive channels: ascending by
 *   1 when it reports CAP_LIST_ASCENDING, descending by 1 otherwise. The driver then receives
 *   one entry: the list's last channel when it ascends, its first when it descends, and on the
 *   K780 cards always the first;
 * - with CAP_LIST_ZERO_END the list must begin or end with channel 0.
 * The buffer receives the samples in list order, scan after scan.
 * @param card the card's handle.
 * @param entries the number of list entries, 1 or more.
 * @param channels entries channel numbers.
 * @param ranges entries range codes (all equal on a one-range card).
 * @param[out] buffer receives count samples; may be NULL. Kept by the library until delivered.
 * @param count samples of all channels together; count x sample width must fit the driver's buffer.
 * @param sampleRate samples per second (of all channels together), within the type's limit.
 * @param syncMode MODE_SYNC (1) to return when delivered; any other value to return at once.
 * @return NO_ERROR: started (synchronous: acquired and delivered). Otherwise the first check that
 * fails, in this order:
 * 1. ERR_BAD_HANDLE: card is 32 or above.
 * 2. ERR_NOT_REGISTERED: the slot holds no card.
 * 3. ERR_NOT_SUPPORTED: the card reports no analog input.
 * 4. ERR_BAD_CHANNEL: entries is 0, channels or ranges is NULL, a range-per-entry list
 *    has more than 255 entries, or a channel is not below the channel count.
 * 5. ERR_COUNT_TOO_LARGE: count x sample width exceeds the driver's buffer.
 * 6. ERR_CONT_NOT_ALLOWED: the card reports no continuous analog input.
 * 7. ERR_NOT_SUPPORTED: the card reports no channel lists (CAP_LIST).
 * 8. ERR_LAST_CHANNEL_NONZERO: CAP_LIST_ZERO_END and the list neither begins nor ends with 0.
 * 9. ERR_BAD_RANGE: (range per entry) an entry's range is not in the card's table.
 * 10. ERR_MIXED_RANGES: (one range) the entries' ranges differ.
 * 11. ERR_BAD_RANGE: (one range) the range is not in the card's table.
 * 12. ERR_NOT_ASCENDING: (one range, ascending card) a step is not +1.
 * 13. ERR_NOT_DESCENDING: (one range, descending card) a step is not -1.
 * 14. ERR_BAD_RATE: the sample rate is refused.
 * 15. ERR_COUNT_TOO_LARGE: the driver's buffer cannot be read for the delivery.
 * 16. DRIVER_STATUS: the driver refused the configuration or the start.
 * 17. ERR_DELIVERY_FAILED: (synchronous) the run is over but its samples could not be read.
 */
StatusCode ORVEX_CALL AI_ContReadMultiChannels(CardHandle card, uint16_t entries,
                                               const uint16_t* channels, const uint16_t* ranges,
                                               void* buffer, uint32_t count, double sampleRate,
                                               uint16_t syncMode);
/**
 * @brief Starts continuous acquisition of the channels 0 .. lastChannel with one range.
 *
 * On the K780 cards the scan runs as the channel list 0, 1, .. lastChannel of
 * AI_ContReadMultiChannels (its checks and statuses, after the handle checks and a check of
 * lastChannel). On every other card the driver receives one entry, lastChannel, and scans
 * itself.
 * @param card the card's handle.
 * @param lastChannel the highest channel of the scan, below the channel count.
 * @param range a range code of the card's range table.
 * @param[out] buffer receives count samples, channel 0 first in each scan on the ascending and
 *        K780 cards (the driver's order otherwise); may be NULL.
 * @param count samples of all channels together; count x sample width must fit the driver's buffer.
 * @param sampleRate samples per second, within the type's limit.
 * @param syncMode MODE_SYNC (1) to return when delivered; any other value to return at once.
 * @return NO_ERROR: started (synchronous: acquired and delivered). Otherwise the first check that
 * fails, in this order:
 * 1. ERR_BAD_HANDLE: card is 32 or above.
 * 2. ERR_NOT_REGISTERED: the slot holds no card.
 * 3. ERR_BAD_CHANNEL: (K780 cards) lastChannel is not below the channel count, checked before
 *    the card's capabilities. The K780 cards then go on with the statuses of
 *    AI_ContReadMultiChannels from its item 3 on, for the list 0 .. lastChannel.
 * 4. ERR_NOT_SUPPORTED: the card reports no analog input.
 * 5. ERR_BAD_CHANNEL: lastChannel is not below the channel count.
 * 6. ERR_COUNT_TOO_LARGE: count x sample width exceeds the driver's buffer.
 * 7. ERR_CONT_NOT_ALLOWED: the card reports no continuous analog input.
 * 8. ERR_NOT_SUPPORTED: the card reports no channel lists (CAP_LIST).
 * 9. ERR_BAD_RANGE: range is not in the card's table.
 * 10. ERR_BAD_RATE: the sample rate is refused.
 * 11. ERR_COUNT_TOO_LARGE: the driver's buffer cannot be read for the delivery.
 * 12. DRIVER_STATUS: the driver refused the configuration or the start.
 * 13. ERR_DELIVERY_FAILED: (synchronous) the run is over but its samples could not be read.
 */
StatusCode ORVEX_CALL AI_ContScanChannels(CardHandle card, uint16_t lastChannel, uint16_t range,
                                          void* buffer, uint32_t count, double sampleRate,
                                          uint16_t syncMode);
/**
 * @brief Asks how far an asynchronous acquisition has come. Delivers nothing.
 *
 * Sends the check request. Single-buffered, accessCount is the driver's position (samples in
 * the buffer so far), or the recorded count once the driver reports that its buffer has
 * wrapped. In double-buffer mode, with h the samples of one half of the driver's buffer: a
 * position below h is reported as it is, h as the count of the start, and a position p above
 * h as p - h (the samples in the second half).
 * @param card the card's handle.
 * @param[out] stopped receives 1 when the acquisition has stopped, 0 while it runs (the
 *        driver's byte).
 * @param[out] accessCount receives the samples acquired (see above).
 * @retval NO_ERROR stored.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no analog input.
 * @retval ERR_CONT_NOT_ALLOWED the card reports no continuous analog input.
 * @retval DRIVER_STATUS the driver refused the check.
 */
StatusCode ORVEX_CALL AI_AsyncCheck(CardHandle card, uint8_t* stopped, uint32_t* accessCount);
/**
 * @brief Stops the acquisition and delivers its samples.
 *
 * Sends the clear request, then:
 * - single-buffered: accessCount is the recorded count when the buffer has wrapped, else the
 *   driver's position. The whole recorded count is delivered, into the start's buffer or text
 *   file: from the start of the driver's buffer, or, when it has wrapped, the last count samples
 *   oldest first (from the position on, then from the buffer's start). A file is then closed;
 *   the start's buffer is the caller's again;
 * - double-buffered: accessCount follows the rule of AI_AsyncCheck; nothing is delivered (halves
 *   not taken with AI_AsyncDblBufferTransfer are lost); a file is closed.
 * A second clear delivers nothing more.
 * @param card the card's handle.
 * @param[out] accessCount receives the samples acquired (see above).
 * @retval NO_ERROR stopped and delivered.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no analog input.
 * @retval ERR_CONT_NOT_ALLOWED the card reports no continuous analog input.
 * @retval DRIVER_STATUS the driver refused the clear (nothing is delivered; the start keeps
 *         its buffer or file).
 * @retval ERR_DELIVERY_FAILED (single-buffered) the acquisition is stopped but its samples could
 *         not be read from the driver's buffer: nothing is delivered, the file is closed and
 *         accessCount is stored.
 * @retval ERR_FILE_WRITE the file did not take every sample (disk full, I/O error), or,
 *         double-buffered, the halves transferred before: it is closed, accessCount is stored.
 */
StatusCode ORVEX_CALL AI_AsyncClear(CardHandle card, uint32_t* accessCount);
/**
 * @brief Reads the card's hardware status word of analog input (its bits are the driver's).
 * @param card the card's handle.
 * @param[out] status receives the word.
 * @retval NO_ERROR stored.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval DRIVER_STATUS the driver refused the request.
 */
StatusCode ORVEX_CALL AI_ContStatus(CardHandle card, uint16_t* status);
/**
 * @brief Size of the driver's analog-input buffer in kilobytes (bytes / 1024, rounded down).
 * Sends nothing.
 * @param card the card's handle.
 * @param[out] kilobytes receives the size.
 * @retval NO_ERROR stored.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 */
StatusCode ORVEX_CALL AI_InitialMemoryAllocated(CardHandle card, uint32_t* kilobytes);

/** @} */

/**
 * @defgroup aidbl Analog-input double buffering
 * @brief Acquisition without end: the driver fills the two halves of its buffer in turn and
 * the application takes each half away when it is ready.
 *
 * Switch the mode on, then start asynchronously with the count of both halves together (the
 * start halves it; each half holds count / 2 samples, at most half the driver's buffer). Poll
 * AI_AsyncDblBufferHalfReady; when it reports a half ready, take it with
 * AI_AsyncDblBufferTransfer before the driver comes back to it. A loop that keeps up takes every
 * half once. A loop that falls behind loses halves: the driver overwrites a half that was not
 * taken, so a transfer then delivers newer samples, and the driver's own status word
 * (AI_ContStatus) is where a card reports the overrun. Stop with AI_AsyncClear: it delivers
 * nothing. The library keeps no copy of a half. See examples/stream_double_buffer.c.
 * @{
 */

/**
 * @brief Switches double-buffer mode on (mode non-zero) or off (0) for the next starts.
 * @param card the card's handle.
 * @param mode 0 off, any other value on; sent to the driver as given.
 * @retval NO_ERROR the driver accepted; the mode is recorded.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no analog input.
 * @retval ERR_CONT_NOT_ALLOWED the card reports no continuous analog input.
 * @retval DRIVER_STATUS the driver refused; the recorded mode stays as it was.
 */
StatusCode ORVEX_CALL AI_AsyncDblBufferMode(CardHandle card, uint8_t mode);
/**
 * @brief Asks whether a half is ready, and whether the acquisition has stopped.
 *
 * Sends the half-ready request and records which half the driver names (index 0 the first, any
 * other the second) for the next transfer; then sends the check request for the stop flag.
 * @param card the card's handle.
 * @param[out] halfReady receives the driver's byte as it is: non-zero when a half is ready
 *        (reported once per half), 0 otherwise.
 * @param[out] stopped receives 1 when the acquisition has stopped; 0 while it runs, and 0 when
 *        the check request fails (ask again).
 * @retval NO_ERROR stored.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no analog input.
 * @retval ERR_CONT_NOT_ALLOWED the card reports no continuous analog input.
 * @retval DRIVER_STATUS the driver refused the half-ready request.
 */
StatusCode ORVEX_CALL AI_AsyncDblBufferHalfReady(CardHandle card, uint8_t* halfReady,
                                                 uint8_t* stopped);
/**
 * @brief Delivers the half that the driver last reported ready: count / 2 samples of the start
 * (at most one half of the buffer), pairs exchanged back on the K780 cards. Sends nothing.
 *
 * After a file start the half is appended to the text file instead (nothing once the clear has
 * closed it). Calling it again before the next half is ready delivers the same half again.
 * @param card the card's handle.
 * @param[out] buffer receives the half; NULL receives nothing (ignored after a file start).
 * @retval NO_ERROR delivered.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no analog input.
 * @retval ERR_CONT_NOT_ALLOWED the card reports no continuous analog input.
 * @retval ERR_NOT_DOUBLE_BUFFERED double-buffer mode is off.
 * @retval ERR_DELIVERY_FAILED the half can no longer be read from the driver's buffer: the
 *         library stops the acquisition (it sends the clear request) and closes its file, so that
 *         it does not run on into a buffer nobody empties.
 * @retval ERR_FILE_WRITE the file did not take the half (disk full, I/O error): it is closed,
 *         the acquisition goes on and later transfers write nothing.
 */
StatusCode ORVEX_CALL AI_AsyncDblBufferTransfer(CardHandle card, void* buffer);

/** @} */

/**
 * @defgroup aifile Analog input into text files
 * @brief The continuous starts, delivering into a text file instead of memory.
 *
 * Each call checks and starts as its memory counterpart (@ref aicont), with two more steps.
 * After the argument checks and before the rate, it opens the file without changing it;
 * ERR_FILE_OPEN when it cannot (a NULL name included). The file replaces the file of an earlier
 * start, which is closed once the new one is open. After the rate and the buffer checks, and
 * before anything is sent, a start with append 0 empties the file (ERR_FILE_OPEN when it
 * cannot); with append non-zero it writes at the file's end. So a refused start leaves an
 * existing file as it was, and closes it again. Synchronous starts write and close the file
 * before they return; asynchronous ones write at AI_AsyncClear; in double-buffer mode each
 * AI_AsyncDblBufferTransfer appends a half and the clear closes the file.
 *
 * The format: one decimal number per sample, in delivery order (K780 pairs exchanged back),
 * each followed by one separator: a line feed after every n-th sample and a space after the
 * others, n being the samples of one scan (1 for one channel, entries for a list,
 * lastChannel + 1 for a scan), so each line is one scan. 2-byte samples are written unsigned
 * (0 to 65535), 4-byte samples signed. Nothing else is written: no header, no time. The position
 * within the scan is counted from the first sample of the start and carries on from one block
 * written to the next (the halves of a double-buffered run, both parts of a wrapped clear), so
 * every line holds one scan even when a half is not a whole number of scans; a run that ends
 * within a scan ends with a space. A wrapped AI_AsyncClear writes from the oldest sample, at
 * buffer position p: when count is a whole number of scans, that sample's channel is p modulo
 * n and the first line starts at its column (a shorter first line, never one that joins two
 * scans); when count is not, the channel cannot be known and the first line starts at the first
 * column, so its lines may each hold the end of one scan and the start of the next. The file is
 * a text stream: on Windows its line ends are CR LF. For channel list 0-3 of the simulated
 * CARD_K780_1:
 * "0 2049 4098 6147\n16 2065 4114 6163\n...".
 *
 * Three scans of channels 0-3 into a new file, written and closed before the call returns (the
 * guide's chapter "Acquisition into text files" shows the program and the file byte for byte):
 * @code
 * static const uint16_t channels[4] = {0, 1, 2, 3};
 * static const uint16_t ranges[4] = {RANGE_BI_5V, RANGE_BI_5V, RANGE_BI_5V, RANGE_BI_5V};
 * StatusCode status = AI_ContReadMultiChannelsToFile(card, 4, channels, ranges, "scans.txt", 0,
 *                                                    12, 100000.0, MODE_SYNC);
 * @endcode
 * @{
 */

/**
 * @brief Starts continuous acquisition of one channel into a text file (one sample per line).
 * @param card the card's handle.
 * @param channel the channel, below the card's analog-input channel count.
 * @param range a range code of the card's range table.
 * @param fileName the file's path.
 * @param append 0 empties the file once the start goes ahead, non-zero appends to it.
 * @param count samples to acquire; count x sample width must fit the driver's buffer.
 * @param sampleRate samples per second, within the card type's timer limit.
 * @param syncMode MODE_SYNC (1) to return when written; any other value to return at once.
 * @return NO_ERROR: started (synchronous: written and closed). Otherwise the first check that
 * fails, in this order:
 * 1. ERR_BAD_HANDLE: card is 32 or above.
 * 2. ERR_NOT_REGISTERED: the slot holds no card.
 * 3. ERR_NOT_SUPPORTED: the card reports no analog input.
 * 4. ERR_BAD_CHANNEL: channel is not below the channel count.
 * 5. ERR_COUNT_TOO_LARGE: count x sample width exceeds the driver's buffer.
 * 6. ERR_CONT_NOT_ALLOWED: the card reports no continuous analog input.
 * 7. ERR_BAD_RANGE: range is not in the card's range table.
 * 8. ERR_FILE_OPEN: the file cannot be opened.
 * 9. ERR_BAD_RATE: the sample rate is refused.
 * 10. ERR_COUNT_TOO_LARGE: the driver's buffer cannot be read for the delivery.
 * 11. ERR_FILE_OPEN: (append 0) the file cannot be emptied.
 * 12. DRIVER_STATUS: the driver refused the configuration or the start.
 * 13. ERR_DELIVERY_FAILED: (synchronous) the run is over but its samples could not be read: nothing
 *    is written, the file is closed.
 * 14. ERR_FILE_WRITE: (synchronous) the file did not take every sample (disk full, I/O error); it
 *    is closed.
 */
StatusCode ORVEX_CALL AI_ContReadChannelToFile(CardHandle card, uint16_t channel, uint16_t range,
                                               const char* fileName, uint8_t append, uint32_t count,
                                               double sampleRate, uint16_t syncMode);
/**
 * @brief Starts continuous acquisition of a channel list into a text file (one scan per line).
 *
 * The list rules are those of AI_ContReadMultiChannels.
 * @param card the card's handle.
 * @param entries the number of list entries, 1 or more.
 * @param channels entries channel numbers.
 * @param ranges entries range codes.
 * @param fileName the file's path.
 * @param append 0 empties the file once the start goes ahead, non-zero appends to it.
 * @param count samples of all channels together.
 * @param sampleRate samples per second, within the card type's timer limit.
 * @param syncMode MODE_SYNC (1) to return when written; any other value to return at once.
 * @return NO_ERROR: started (synchronous: written and closed). Otherwise the first check that
 * fails, in this order:
 * 1. ERR_BAD_HANDLE: card is 32 or above.
 * 2. ERR_NOT_REGISTERED: the slot holds no card.
 * 3. ERR_NOT_SUPPORTED: the card reports no analog input.
 * 4. ERR_BAD_CHANNEL: the list is empty, missing or too long, or a channel is not below the count.
 * 5. ERR_COUNT_TOO_LARGE: count x sample width exceeds the driver's buffer.
 * 6. ERR_CONT_NOT_ALLOWED: the card reports no continuous analog input.
 * 7. ERR_NOT_SUPPORTED: the card reports no channel lists.
 * 8. ERR_LAST_CHANNEL_NONZERO: the list neither begins nor ends with channel 0 (CAP_LIST_ZERO_END).
 * 9. ERR_BAD_RANGE: (range per entry) an entry's range is not in the card's table.
 * 10. ERR_MIXED_RANGES: (one range) the ranges differ.
 * 11. ERR_BAD_RANGE: (one range) the range is not in the card's table.
 * 12. ERR_NOT_ASCENDING: (one range, ascending card) a step is not +1.
 * 13. ERR_NOT_DESCENDING: (one range, descending card) a step is not -1.
 * 14. ERR_FILE_OPEN: the file cannot be opened.
 * 15. ERR_BAD_RATE: the sample rate is refused.
 * 16. ERR_COUNT_TOO_LARGE: the driver's buffer cannot be read for the delivery.
 * 17. ERR_FILE_OPEN: (append 0) the file cannot be emptied.
 * 18. DRIVER_STATUS: the driver refused the configuration or the start.
 * 19. ERR_DELIVERY_FAILED: (synchronous) the run is over but its samples could not be read.
 * 20. ERR_FILE_WRITE: (synchronous) the file did not take every sample; it is closed.
 */
StatusCode ORVEX_CALL AI_ContReadMultiChannelsToFile(CardHandle card, uint16_t entries,
                                                     const uint16_t* channels,
                                                     const uint16_t* ranges, const char* fileName,
                                                     uint8_t append, uint32_t count,
                                                     double sampleRate, uint16_t syncMode);
/**
 * @brief Starts continuous acquisition of channels 0 .. lastChannel into a text file (one scan
 * per line). On the K780 cards it runs as AI_ContReadMultiChannelsToFile with the list 0 ..
 * lastChannel.
 * @param card the card's handle.
 * @param lastChannel the highest channel of the scan, below the channel count.
 * @param range a range code of the card's range table.
 * @param fileName the file's path.
 * @param append 0 empties the file once the start goes ahead, non-zero appends to it.
 * @param count samples of all channels together.
 * @param sampleRate samples per second, within the card type's timer limit.
 * @param syncMode MODE_SYNC (1) to return when written; any other value to return at once.
 * @return NO_ERROR: started (synchronous: written and closed). Otherwise the first check that
 * fails, in this order:
 * 1. ERR_BAD_HANDLE: card is 32 or above.
 * 2. ERR_NOT_REGISTERED: the slot holds no card.
 * 3. ERR_BAD_CHANNEL: (K780 cards) lastChannel is not below the channel count, checked before
 *    the card's capabilities. The K780 cards then go on with the statuses of
 *    AI_ContReadMultiChannelsToFile from its item 3 on, for the list 0 .. lastChannel.
 * 4. ERR_NOT_SUPPORTED: the card reports no analog input.
 * 5. ERR_BAD_CHANNEL: lastChannel is not below the channel count.
 * 6. ERR_COUNT_TOO_LARGE: count x sample width exceeds the driver's buffer.
 * 7. ERR_CONT_NOT_ALLOWED: the card reports no continuous analog input.
 * 8. ERR_NOT_SUPPORTED: the card reports no channel lists.
 * 9. ERR_BAD_RANGE: range is not in the card's table.
 * 10. ERR_FILE_OPEN: the file cannot be opened.
 * 11. ERR_BAD_RATE: the sample rate is refused.
 * 12. ERR_COUNT_TOO_LARGE: the driver's buffer cannot be read for the delivery.
 * 13. ERR_FILE_OPEN: (append 0) the file cannot be emptied.
 * 14. DRIVER_STATUS: the driver refused the configuration or the start.
 * 15. ERR_DELIVERY_FAILED: (synchronous) the run is over but its samples could not be read.
 * 16. ERR_FILE_WRITE: (synchronous) the file did not take every sample; it is closed.
 */
StatusCode ORVEX_CALL AI_ContScanChannelsToFile(CardHandle card, uint16_t lastChannel,
                                                uint16_t range, const char* fileName,
                                                uint8_t append, uint32_t count, double sampleRate,
                                                uint16_t syncMode);

/** @} */

/**
 * @defgroup di Digital input
 * @brief Configuration, single reads, and continuous (DMA) input of one port.
 *
 * Two families of cards run continuous digital input. CARD_H510 fills its driver's buffer,
 * which the library copies into the caller's buffer or writes into the file. CARD_H560A and
 * CARD_H560B write straight into the application's memory: each start re-sends the stored
 * configuration with the buffer's address, so that buffer must stay valid until the transfer
 * has stopped (for a file start the library obtains a fixed block of its own). The other cards
 * read single ports and lines only.
 *
 * A configuration is stored only once the driver has accepted it, as the driver returned it;
 * the continuous starts re-send it (CARD_H510: with bit 0 of the control word set when the timer
 * divisor needs more than 16 bits; H560: with the buffer's address). On the H560 cards the
 * configured port width also sets the sample width of continuous transfers (0, 8, 16 or 32
 * bits; the width 0 transfers nothing) and their byte count must be a multiple of 4; the
 * driver's buffer size counts 256-byte units there.
 *
 * Continuous starts convert the rate as analog input does (the card type's timer limit:
 * 2000000 samples/s on CARD_H510, 10000000 on the H560 cards). See examples/digital_io.c.
 * @{
 */

/**
 * @brief Configures digital input of CARD_H510: the setting word and the OR of three option
 * masks. Bit 0 of the masks is the library's (the long-divisor flag) and is cleared.
 * @param card the card's handle.
 * @param settingWord the setting word, sent as given (offset 2).
 * @param optionMask1 options ORed into the control word (offset 4).
 * @param optionMask2 options ORed into the control word.
 * @param optionMask3 options ORed into the control word.
 * @retval NO_ERROR accepted and stored.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no digital input.
 * @retval DRIVER_STATUS the driver refused; the stored configuration stays as it was.
 */
StatusCode ORVEX_CALL DI_H510_Config(CardHandle card, uint16_t settingWord, uint16_t optionMask1,
                                     uint16_t optionMask2, uint16_t optionMask3);
/**
 * @brief Configures digital input of CARD_H560A.
 *
 * The control word sent is the width code (0, 8, 16, 32 bits: codes 0, 2, 3, 5) in bits 0-7,
 * selector & 3 in bits 8-9, optionA & 1 in bit 10, optionB & 1 in bit 11, flagA in bit 12 and
 * flagB in bit 13.
 * @param card the card's handle.
 * @param portWidth 0, 8, 16 or 32 bits per sample.
 * @param settingWord the setting word, sent as given.
 * @param selector two bits.
 * @param optionA one bit.
 * @param optionB one bit.
 * @param flagA 0 or non-zero.
 * @param flagB 0 or non-zero.
 * @retval NO_ERROR accepted and stored.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no digital input.
 * @retval ERR_BAD_PORT_WIDTH portWidth is not 0, 8, 16 or 32.
 * @retval DRIVER_STATUS the driver refused; the stored configuration stays as it was.
 */
StatusCode ORVEX_CALL DI_H560A_Config(CardHandle card, uint16_t portWidth, uint16_t settingWord,
                                      uint16_t selector, uint16_t optionA, uint16_t optionB,
                                      uint8_t flagA, uint8_t flagB);
/**
 * @brief Configures digital input of CARD_H560B: the control word of DI_H560A_Config without
 * optionB and the flags, extraValue at offset 10 and the flags as bits 0 (flagA) and 1 (flagB)
 * of offset 11.
 * @param card the card's handle.
 * @param portWidth 0, 8, 16 or 32 bits per sample.
 * @param settingWord the setting word, sent as given.
 * @param selector two bits.
 * @param optionA one bit.
 * @param extraValue a byte, sent as given.
 * @param flagA 0 or non-zero.
 * @param flagB 0 or non-zero.
 * @retval NO_ERROR accepted and stored.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no digital input.
 * @retval ERR_BAD_PORT_WIDTH portWidth is not 0, 8, 16 or 32.
 * @retval DRIVER_STATUS the driver refused; the stored configuration stays as it was.
 */
StatusCode ORVEX_CALL DI_H560B_Config(CardHandle card, uint16_t portWidth, uint16_t settingWord,
                                      uint16_t selector, uint16_t optionA, uint8_t extraValue,
                                      uint8_t flagA, uint8_t flagB);
/**
 * @brief Reads a whole input port now. The port is the driver's to check; the width is the
 * card's reported digital-input sample width.
 * @param card the card's handle.
 * @param port the port number, sent as given.
 * @param[out] value receives the port's value as the driver returned it.
 * @retval NO_ERROR read.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no digital input.
 * @retval DRIVER_STATUS the driver refused the read (a port it lacks, for example).
 */
StatusCode ORVEX_CALL DI_ReadPort(CardHandle card, uint16_t port, uint32_t* value);
/**
 * @brief Reads one line of an input port now. The driver picks the line out of the port.
 * @param card the card's handle.
 * @param port the port, below the card's digital-input port count.
 * @param line the line, sent as given (the driver checks it).
 * @param[out] state receives the low 16 bits of the driver's reply, neither shifted nor masked.
 * @retval NO_ERROR read.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no digital input.
 * @retval ERR_BAD_CHANNEL port is not below the port count.
 * @retval DRIVER_STATUS the driver refused the read.
 */
StatusCode ORVEX_CALL DI_ReadLine(CardHandle card, uint16_t port, uint16_t line, uint16_t* state);
/**
 * @brief Starts continuous input of one port into the caller's memory.
 *
 * After the checks: halves count in double-buffer mode; closes a file that a replaced start
 * left open; converts the rate; checks that the driver's buffer can be read for the delivery
 * (single-buffered starts with a buffer, on every card but the H560 ones); CARD_H510 re-sends
 * its stored configuration (long-divisor flag), the H560 cards re-send theirs with the address
 * of buffer (the whole buffer, both halves in double-buffer mode); sends the start request
 * (count, divisor, port). Synchronous starts of CARD_H510 copy the samples from the driver's
 * buffer before they return; the H560 cards have written them into buffer themselves.
 * @param card the card's handle.
 * @param port the port, below the card's digital-input port count.
 * @param[out] buffer receives count samples (H510: of the reported sample width; H560: of the
 *        configured port width). H560: must stay valid until the transfer stops.
 * @param count samples to take; their bytes must fit the driver's buffer.
 * @param sampleRate samples per second, within the card type's timer limit.
 * @param syncMode MODE_SYNC (1) to return when complete; any other value to return at once.
 * @return NO_ERROR: started (synchronous: complete and delivered). Otherwise the first check that
 * fails, in this order:
 * 1. ERR_BAD_HANDLE: card is 32 or above.
 * 2. ERR_NOT_REGISTERED: the slot holds no card.
 * 3. ERR_NOT_SUPPORTED: the card reports no digital input.
 * 4. ERR_BAD_CHANNEL: port is not below the port count.
 * 5. ERR_COUNT_TOO_LARGE: the bytes exceed the driver's buffer (H560: 256 x its size, or not a
 *    multiple of 4); on every card 2^32 bytes or more.
 * 6. ERR_CONT_NOT_ALLOWED: the card reports no continuous digital input.
 * 7. ERR_BAD_RATE: the sample rate is refused.
 * 8. ERR_COUNT_TOO_LARGE: the driver's buffer cannot be read for the delivery.
 * 9. DRIVER_STATUS: the driver refused the configuration or the start.
 * 10. ERR_DELIVERY_FAILED: (synchronous, every card but CARD_H560A/CARD_H560B) the run is over
 *    but its samples could not be read from the driver's buffer.
 */
StatusCode ORVEX_CALL DI_ContReadPort(CardHandle card, uint16_t port, void* buffer, uint32_t count,
                                      double sampleRate, uint16_t syncMode);
/**
 * @brief Starts continuous input of one port into a binary file of raw samples.
 *
 * The file holds the samples exactly as they lay in memory (little-endian, of the transfer's
 * sample width) and nothing else. After the checks: halves count in double-buffer mode; opens
 * the file without changing it; converts the rate; checks that the driver's buffer (each half,
 * double-buffered) can be read for the delivery; the H560 cards obtain a fixed block of memory
 * for the samples; empties the file (append 0); CARD_H510 re-sends its configuration, the H560
 * cards re-send theirs with the block's address; sends the start request. Synchronous starts
 * write the file, release the block and close the file before they return; asynchronous ones
 * do so at DI_AsyncClear. A refused start leaves an existing file as it was, closes it and
 * releases the block.
 * @param card the card's handle.
 * @param port the port, below the card's digital-input port count.
 * @param fileName the file's path.
 * @param append 0 empties the file once the start goes ahead, non-zero appends to it.
 * @param count samples to take; their bytes must fit the driver's buffer.
 * @param sampleRate samples per second, within the card type's timer limit.
 * @param syncMode MODE_SYNC (1) to return when written; any other value to return at once.
 * @return NO_ERROR: started (synchronous: written and closed). Otherwise the first check that
 * fails, in this order:
 * 1. ERR_BAD_HANDLE: card is 32 or above.
 * 2. ERR_NOT_REGISTERED: the slot holds no card.
 * 3. ERR_NOT_SUPPORTED: the card reports no digital input.
 * 4. ERR_BAD_CHANNEL: port is not below the port count.
 * 5. ERR_COUNT_TOO_LARGE: the bytes exceed the driver's buffer (see DI_ContReadPort).
 * 6. ERR_CONT_NOT_ALLOWED: the card reports no continuous digital input.
 * 7. ERR_FILE_OPEN: the file cannot be opened.
 * 8. ERR_BAD_RATE: the sample rate is refused.
 * 9. ERR_COUNT_TOO_LARGE: the driver's buffer cannot be read for the delivery.
 * 10. ERR_NO_MEMORY: (H560) the fixed block cannot be obtained.
 * 11. ERR_FILE_OPEN: (append 0) the file cannot be emptied.
 * 12. DRIVER_STATUS: the driver refused the configuration or the start.
 * 13. ERR_DELIVERY_FAILED: (synchronous, every card but CARD_H560A/CARD_H560B) the run is over
 *    but its samples could not be read: nothing is written, the file is closed.
 * 14. ERR_FILE_WRITE: (synchronous) the file did not take every sample (disk full, I/O error); it
 *    is closed and the block released.
 */
StatusCode ORVEX_CALL DI_ContReadPortToFile(CardHandle card, uint16_t port, const char* fileName,
                                            uint8_t append, uint32_t count, double sampleRate,
                                            uint16_t syncMode);
/**
 * @brief Asks how far continuous input has come. Delivers nothing.
 * @param card the card's handle.
 * @param[out] stopped receives the driver's stopped byte (1 stopped).
 * @param[out] progress receives the driver's progress word unchanged: bits 0-27 the position,
 *        bit 31 set once the buffer has wrapped.
 * @retval NO_ERROR stored.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no digital input.
 * @retval ERR_CONT_NOT_ALLOWED the card reports no continuous digital input.
 * @retval DRIVER_STATUS the driver refused the check.
 */
StatusCode ORVEX_CALL DI_AsyncCheck(CardHandle card, uint8_t* stopped, uint32_t* progress);
/**
 * @brief Stops continuous input and delivers it.
 *
 * Sends the clear request; then, single-buffered, delivers the whole recorded count (CARD_H510:
 * from the driver's buffer into the start's buffer or file; H560 file starts: from the fixed
 * block into the file; H560 memory starts have their samples already). A file start then
 * releases its block and closes its file. Double-buffered, nothing is delivered.
 * @param card the card's handle.
 * @param[out] progress receives the driver's progress word of the clear, unchanged.
 * @retval NO_ERROR stopped and delivered.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no digital input.
 * @retval ERR_CONT_NOT_ALLOWED the card reports no continuous digital input.
 * @retval DRIVER_STATUS the driver refused the clear (nothing is delivered).
 * @retval ERR_DELIVERY_FAILED (single-buffered) the driver's buffer cannot be read for the
 *         recorded count: nothing is delivered, the file is still closed and progress still
 *         stored.
 * @retval ERR_FILE_WRITE the file did not take every sample (disk full, I/O error): it is
 *         closed, the block released and progress stored.
 */
StatusCode ORVEX_CALL DI_AsyncClear(CardHandle card, uint32_t* progress);
/**
 * @brief Switches digital-input double-buffer mode on (non-zero) or off (0) for the next starts.
 * @param card the card's handle.
 * @param mode 0 off, any other value on; sent to the driver as given.
 * @retval NO_ERROR the driver accepted; the mode is recorded.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no digital input.
 * @retval ERR_CONT_NOT_ALLOWED the card reports no continuous digital input.
 * @retval DRIVER_STATUS the driver refused; the recorded mode stays as it was.
 */
StatusCode ORVEX_CALL DI_AsyncDblBufferMode(CardHandle card, uint8_t mode);
/**
 * @brief Asks whether a half of the digital-input buffer is ready, and records which half.
 * @param card the card's handle.
 * @param[out] halfReady receives the driver's byte as it is: non-zero when a half is ready.
 * @retval NO_ERROR stored.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no digital input.
 * @retval ERR_CONT_NOT_ALLOWED the card reports no continuous digital input.
 * @retval DRIVER_STATUS the driver refused the request.
 */
StatusCode ORVEX_CALL DI_AsyncDblBufferHalfReady(CardHandle card, uint8_t* halfReady);
/**
 * @brief Delivers the half last reported ready: count / 2 samples of the reported sample width,
 * from the driver's buffer into buffer or, after a file start, into the file. Sends nothing.
 * @param card the card's handle.
 * @param[out] buffer receives the half; NULL receives nothing (ignored after a file start).
 * @retval NO_ERROR delivered (or nothing to deliver).
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no digital input.
 * @retval ERR_CONT_NOT_ALLOWED the card reports no continuous digital input.
 * @retval ERR_NOT_DOUBLE_BUFFERED double-buffer mode is off.
 * @retval ERR_FILE_OPEN a file start whose file is closed already (after the clear).
 * @retval ERR_DELIVERY_FAILED the half cannot be read from the driver's buffer, or does not
 *         hold the recorded count (a start made before double-buffer mode was switched on
 *         recorded its whole count): the library stops the transfer (it sends the clear
 *         request) and closes its file; it releases the H560 temporary blocks only when the
 *         driver accepts the stop (refused, a later DI_AsyncClear or the unload releases them).
 * @retval ERR_FILE_WRITE the file did not take the half (disk full, I/O error): it is closed,
 *         the transfer goes on and later file transfers return ERR_FILE_OPEN.
 */
StatusCode ORVEX_CALL DI_AsyncDblBufferTransfer(CardHandle card, void* buffer);
/**
 * @brief Reads the card's hardware status word of digital input (its bits are the driver's).
 * @param card the card's handle.
 * @param[out] status receives the word.
 * @retval NO_ERROR stored.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval DRIVER_STATUS the driver refused the request.
 */
StatusCode ORVEX_CALL DI_ContStatus(CardHandle card, uint16_t* status);
/**
 * @brief Size of the driver's digital-input buffer in kilobytes. Sends nothing. On the H560
 * cards, whose drivers report 256-byte units, the size is (units / 1024) x 256.
 * @param card the card's handle.
 * @param[out] kilobytes receives the size.
 * @retval NO_ERROR stored.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 */
StatusCode ORVEX_CALL DI_InitialMemoryAllocated(CardHandle card, uint32_t* kilobytes);

/** @} */

/**
 * @defgroup do Digital output
 * @brief Configuration, single writes and read-backs, continuous (DMA) output and pattern
 * generation.
 *
 * Unlike digital input, a configuration is stored before it is sent and stays stored when the
 * driver refuses it. CARD_H510 outputs from its driver's buffer, into which every continuous
 * start first copies the caller's samples; the H560 cards read the caller's buffer themselves,
 * from the address that the re-sent configuration carries, so that buffer must stay valid and
 * unchanged until the output or the pattern has stopped. See examples/digital_io.c.
 * @{
 */

/**
 * @brief Configures digital output of CARD_H510: the setting word and the OR of two option
 * masks (bit 0 cleared: it is the library's long-divisor flag).
 * @param card the card's handle.
 * @param settingWord the setting word, sent as given.
 * @param optionMask1 options ORed into the control word.
 * @param optionMask2 options ORed into the control word.
 * @retval NO_ERROR stored and accepted.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no digital output.
 * @retval DRIVER_STATUS the driver refused (it stays stored).
 */
StatusCode ORVEX_CALL DO_H510_Config(CardHandle card, uint16_t settingWord, uint16_t optionMask1,
                                     uint16_t optionMask2);
/**
 * @brief Configures digital output of CARD_H560A: the control word of DI_H560A_Config without
 * the flags.
 * @param card the card's handle.
 * @param portWidth 0, 8, 16 or 32 bits per sample.
 * @param settingWord the setting word, sent as given.
 * @param selector two bits.
 * @param optionA one bit.
 * @param optionB one bit.
 * @retval NO_ERROR stored and accepted.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no digital output.
 * @retval ERR_BAD_PORT_WIDTH portWidth is not 0, 8, 16 or 32 (nothing stored).
 * @retval DRIVER_STATUS the driver refused (it stays stored).
 */
StatusCode ORVEX_CALL DO_H560A_Config(CardHandle card, uint16_t portWidth, uint16_t settingWord,
                                      uint16_t selector, uint16_t optionA, uint16_t optionB);
/**
 * @brief Configures digital output of CARD_H560B: the control word without optionB,
 * extraValue at offset 10 and extraLong at offset 12.
 * @param card the card's handle.
 * @param portWidth 0, 8, 16 or 32 bits per sample.
 * @param settingWord the setting word, sent as given.
 * @param selector two bits.
 * @param optionA one bit.
 * @param extraValue a byte, sent as given.
 * @param extraLong a 32-bit value, sent as given.
 * @retval NO_ERROR stored and accepted.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no digital output.
 * @retval ERR_BAD_PORT_WIDTH portWidth is not 0, 8, 16 or 32 (nothing stored).
 * @retval DRIVER_STATUS the driver refused (it stays stored).
 */
StatusCode ORVEX_CALL DO_H560B_Config(CardHandle card, uint16_t portWidth, uint16_t settingWord,
                                      uint16_t selector, uint16_t optionA, uint8_t extraValue,
                                      uint32_t extraLong);
/**
 * @brief Sets the digital-output setting of the multifunction cards (CARD_K710_x and the other
 * K cards with analog input).
 *
 * The setting lives at offset 8 of the stored analog-input configuration (so the analog-input
 * starts carry it along); the whole block is stored, then sent with the digital-output
 * configuration code.
 * @param card the card's handle.
 * @param outputSetting the setting, sent as given.
 * @retval NO_ERROR stored and accepted.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no analog input.
 * @retval DRIVER_STATUS the driver refused (it stays stored).
 */
StatusCode ORVEX_CALL EDO_K710_Config(CardHandle card, uint16_t outputSetting);
/**
 * @brief Writes a whole output port now. The port is the driver's to check; the value goes out
 * unmasked, with the card's reported digital-output sample width.
 * @param card the card's handle.
 * @param port the port number, sent as given.
 * @param value the port's new value.
 * @retval NO_ERROR written.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no digital output.
 * @retval DRIVER_STATUS the driver refused the write.
 */
StatusCode ORVEX_CALL DO_WritePort(CardHandle card, uint16_t port, uint32_t value);
/**
 * @brief Sets one line of an output port: one request with the line and its state; the driver
 * changes the line, the library reads nothing first.
 * @param card the card's handle.
 * @param port the port, below the card's digital-output port count.
 * @param line the line, sent as given.
 * @param state the line's new state, sent as given (0 or 1 for the usual driver).
 * @retval NO_ERROR written.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no digital output.
 * @retval ERR_BAD_CHANNEL port is not below the port count.
 * @retval DRIVER_STATUS the driver refused the write.
 */
StatusCode ORVEX_CALL DO_WriteLine(CardHandle card, uint16_t port, uint16_t line, uint16_t state);
/**
 * @brief Reads back what an output port was last set to.
 * @param card the card's handle.
 * @param port the port, below the card's digital-output port count.
 * @param[out] value receives the value as the driver returned it.
 * @retval NO_ERROR read.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no digital output.
 * @retval ERR_BAD_CHANNEL port is not below the port count.
 * @retval DRIVER_STATUS the driver refused the read-back.
 */
StatusCode ORVEX_CALL DO_ReadPort(CardHandle card, uint16_t port, uint32_t* value);
/**
 * @brief Reads back one line of an output port.
 * @param card the card's handle.
 * @param port the port, below the card's digital-output port count.
 * @param line the line, sent as given.
 * @param[out] state receives the low 16 bits of the driver's reply, neither shifted nor masked.
 * @retval NO_ERROR read.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no digital output.
 * @retval ERR_BAD_CHANNEL port is not below the port count.
 * @retval DRIVER_STATUS the driver refused the read-back.
 */
StatusCode ORVEX_CALL DO_ReadLine(CardHandle card, uint16_t port, uint16_t line, uint16_t* state);
/**
 * @brief Starts continuous output of count samples to one port, repeated repeatCount times
 * (the driver's meaning).
 *
 * After the checks: CARD_H510 copies the whole count (both halves in double-buffer mode) into
 * the driver's buffer (a NULL buffer copies nothing: the driver's buffer keeps what the
 * application put there through DO_GetView); the H560 cards re-send their configuration with the
 * address of buffer. Then count is halved in double-buffer mode, the rate converted, CARD_H510's
 * configuration re-sent (long-divisor flag) and the start request sent. A refused rate comes
 * after the copy or the address: the driver has the samples either way.
 * @param card the card's handle.
 * @param port the port, below the card's digital-output port count.
 * @param buffer count samples (H510: of the reported width; H560: of the configured port
 *        width). H560: read by the card until the output stops.
 * @param count samples to output; their bytes must fit the driver's buffer.
 * @param repeatCount repetitions, sent as given.
 * @param sampleRate samples per second, within the card type's timer limit.
 * @param syncMode MODE_SYNC (1): the driver returns when done; any other value returns at once.
 * @return NO_ERROR: started. Otherwise the first check that fails, in this order:
 * 1. ERR_BAD_HANDLE: card is 32 or above.
 * 2. ERR_NOT_REGISTERED: the slot holds no card.
 * 3. ERR_NOT_SUPPORTED: the card reports no digital output.
 * 4. ERR_BAD_CHANNEL: port is not below the port count.
 * 5. ERR_COUNT_TOO_LARGE: the bytes exceed the driver's buffer (H560: 256 x its size, or not
 *    a multiple of 4; every card: 2^32 bytes or more).
 * 6. ERR_CONT_NOT_ALLOWED: the card reports no continuous digital output.
 * 7. ERR_COUNT_TOO_LARGE: (H510, a buffer given) the driver's buffer cannot be written for the
 *    copy.
 * 8. DRIVER_STATUS: (H560) the driver refused the configuration with the address.
 * 9. ERR_BAD_RATE: the sample rate is refused.
 * 10. DRIVER_STATUS: the driver refused the configuration (H510) or the start.
 */
StatusCode ORVEX_CALL DO_ContWritePort(CardHandle card, uint16_t port, const void* buffer,
                                       uint32_t count, uint16_t repeatCount, double sampleRate,
                                       uint16_t syncMode);
/**
 * @brief Asks how far continuous output has come.
 * @param card the card's handle.
 * @param[out] stopped receives the driver's stopped byte (1 stopped).
 * @param[out] progress receives the driver's progress word unchanged.
 * @retval NO_ERROR stored.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no digital output.
 * @retval ERR_CONT_NOT_ALLOWED the card reports no continuous digital output.
 * @retval DRIVER_STATUS the driver refused the check.
 */
StatusCode ORVEX_CALL DO_AsyncCheck(CardHandle card, uint8_t* stopped, uint32_t* progress);
/**
 * @brief Stops continuous output; nothing is delivered or released.
 * @param card the card's handle.
 * @param[out] progress receives the driver's progress word unchanged.
 * @retval NO_ERROR stopped.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no digital output.
 * @retval ERR_CONT_NOT_ALLOWED the card reports no continuous digital output.
 * @retval DRIVER_STATUS the driver refused the clear.
 */
StatusCode ORVEX_CALL DO_AsyncClear(CardHandle card, uint32_t* progress);
/**
 * @brief Switches digital-output double-buffer mode on (non-zero) or off (0) for the next starts.
 * @param card the card's handle.
 * @param mode 0 off, any other value on; sent to the driver as given.
 * @retval NO_ERROR the driver accepted; the mode is recorded.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no digital output.
 * @retval ERR_CONT_NOT_ALLOWED the card reports no continuous digital output.
 * @retval DRIVER_STATUS the driver refused; the recorded mode stays as it was.
 */
StatusCode ORVEX_CALL DO_AsyncDblBufferMode(CardHandle card, uint8_t mode);
/**
 * @brief Reads the card's hardware status word of digital output (its bits are the driver's).
 * @param card the card's handle.
 * @param[out] status receives the word.
 * @retval NO_ERROR stored.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval DRIVER_STATUS the driver refused the request.
 */
StatusCode ORVEX_CALL DO_ContStatus(CardHandle card, uint16_t* status);
/**
 * @brief Size of the driver's digital-output buffer in kilobytes (H560: see
 * DI_InitialMemoryAllocated). Sends nothing.
 * @param card the card's handle.
 * @param[out] kilobytes receives the size.
 * @retval NO_ERROR stored.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 */
StatusCode ORVEX_CALL DO_InitialMemoryAllocated(CardHandle card, uint32_t* kilobytes);
/**
 * @brief Starts pattern generation: the card outputs count samples over and over at the rate.
 *
 * No capability check: any registered card gets the requests and its driver decides. The H560
 * cards first receive their configuration with the pattern's address (count x the configured
 * port width); the other cards generate from their driver's own buffer and do not read pattern.
 * The count goes out as given, also in double-buffer mode.
 * @param card the card's handle.
 * @param pattern count samples (H560 cards); must stay valid until DO_PGStop.
 * @param count samples of the pattern, sent as given.
 * @param sampleRate samples per second, within the card type's timer limit.
 * @return NO_ERROR: started. Otherwise the first check that fails, in this order:
 * 1. ERR_BAD_HANDLE: card is 32 or above.
 * 2. ERR_NOT_REGISTERED: the slot holds no card.
 * 3. ERR_COUNT_TOO_LARGE: (H560) the pattern is 2^32 bytes or more; nothing is sent.
 * 4. DRIVER_STATUS: (H560) the driver refused the configuration with the address.
 * 5. ERR_BAD_RATE: the sample rate is refused.
 * 6. DRIVER_STATUS: the driver refused the pattern start.
 */
StatusCode ORVEX_CALL DO_PGStart(CardHandle card, const void* pattern, uint32_t count,
                                 double sampleRate);
/**
 * @brief Stops pattern generation (one request; no capability check).
 * @param card the card's handle.
 * @retval NO_ERROR stopped.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval DRIVER_STATUS the driver refused the stop.
 */
StatusCode ORVEX_CALL DO_PGStop(CardHandle card);

/** @} */

/**
 * @defgroup ao Analog output
 * @brief Configuration, raw writes and the voltage-to-code conversion per card type.
 *
 * The conversion is the library's (the driver receives only codes). With v the voltage, the
 * value below is truncated toward zero and its low 16 bits are the code (no clamping: a voltage
 * outside the card's span wraps). NaN, infinities and overflowing products give ERR_BAD_RANGE.
 * - CARD_G410_1, CARD_G420_1: v x 3276.7 (+-10 V onto +-32767).
 * - CARD_G410_2, CARD_G420_2, by the configuration word of AO_G410A_Config/AO_G420A_Config:
 *   0: v x 1638.35; 1: (v - 5) x 1638.35; 3: (v - 4) x 2047.9375; any other word: no rule.
 * - CARD_K710_1, CARD_K710_2, by the word of AO_K710_Config: 0: v x 409.5; otherwise
 *   (v + 10) x 204.75.
 * - CARD_K720, channels 0 and 1, against the channel's reference voltage r (AO_K720_Config,
 *   -5.0 V after registration): v / (-r) x 4095; v of the same sign as r is ERR_VOLTAGE_POLARITY,
 *   r = 0 is ERR_BAD_REF_VOLTAGE.
 * - CARD_K780_1, _2, _3: (v + 10) x 204.75 (-10 V .. +10 V onto 0 .. 4095).
 * - every other type: no rule (AO_VScale succeeds and stores nothing, AO_VWriteChannel is
 *   ERR_NOT_SUPPORTED).
 * See examples/analog_output.c and docs/cards.md.
 * @{
 */

/**
 * @brief Sets the analog-output configuration word (CARD_G410_2 and others of the G410 card):
 * stored, then sent; it stays stored when the driver refuses it. The stored word selects the
 * conversion rule of CARD_G410_2 and CARD_G420_2.
 * @param card the card's handle.
 * @param configWord the configuration word, sent as given.
 * @retval NO_ERROR stored and accepted.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no analog output.
 * @retval DRIVER_STATUS the driver refused (it stays stored).
 */
StatusCode ORVEX_CALL AO_G410A_Config(CardHandle card, uint16_t configWord);
/**
 * @brief Sets the analog-output configuration word of the G420 cards: as AO_G410A_Config.
 * @param card the card's handle.
 * @param configWord the configuration word, sent as given.
 * @retval NO_ERROR stored and accepted.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no analog output.
 * @retval DRIVER_STATUS the driver refused (it stays stored).
 */
StatusCode ORVEX_CALL AO_G420A_Config(CardHandle card, uint16_t configWord);
/**
 * @brief Chooses the conversion rule of the K710 cards (0: 0..10 V onto codes 0..4095,
 * v x 409.5; otherwise -10..+10 V onto 0..4095, (v + 10) x 204.75). Stored only; nothing is
 * sent.
 * @param card the card's handle.
 * @param configWord 0 or another value.
 * @retval NO_ERROR stored.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no analog output.
 */
StatusCode ORVEX_CALL AO_K710_Config(CardHandle card, uint16_t configWord);
/**
 * @brief Sets the reference voltage of a CARD_K720 output channel. Stored only; nothing is sent.
 * @param card the card's handle.
 * @param channel 0 or 1 (and below the card's analog-output channel count).
 * @param refVoltage -10.0 .. +10.0 V (0.0 is accepted here, refused by the conversion).
 * @retval NO_ERROR stored.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no analog output.
 * @retval ERR_BAD_CHANNEL channel is not below the channel count, or above 1.
 * @retval ERR_BAD_REF_VOLTAGE refVoltage is outside -10.0 .. +10.0 or not a number.
 */
StatusCode ORVEX_CALL AO_K720_Config(CardHandle card, uint16_t channel, double refVoltage);
/**
 * @brief Writes a raw code to an output channel now (one request, the code unmasked, with the
 * card's reported analog-output sample width).
 * @param card the card's handle.
 * @param channel the channel, below the card's analog-output channel count.
 * @param code the raw code.
 * @retval NO_ERROR written.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no analog output.
 * @retval ERR_BAD_CHANNEL channel is not below the channel count.
 * @retval DRIVER_STATUS the driver refused the write.
 */
StatusCode ORVEX_CALL AO_WriteChannel(CardHandle card, uint16_t channel, uint16_t code);
/**
 * @brief Converts a voltage into the code that the channel would be written with (the rules
 * above). Sends nothing.
 * @param card the card's handle.
 * @param channel the channel, below the card's analog-output channel count.
 * @param voltage the voltage in volts.
 * @param[out] code receives the code; stays as it was when the type has no rule.
 * @retval NO_ERROR converted (or no rule).
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no analog output.
 * @retval ERR_BAD_CHANNEL channel is not below the channel count (CARD_K720: or above 1).
 * @retval ERR_VOLTAGE_POLARITY (CARD_K720) voltage has the sign of the reference voltage.
 * @retval ERR_BAD_REF_VOLTAGE (CARD_K720) the reference voltage is 0.0.
 * @retval ERR_BAD_RANGE the voltage has no finite code (NaN, infinite, overflow).
 */
StatusCode ORVEX_CALL AO_VScale(CardHandle card, uint16_t channel, double voltage, int16_t* code);
/**
 * @brief Writes a voltage to an output channel now: the conversion of AO_VScale, then the
 * write of AO_WriteChannel.
 * @param card the card's handle.
 * @param channel the channel, below the card's analog-output channel count.
 * @param voltage the voltage in volts.
 * @return NO_ERROR: written. Otherwise the first check that fails, in this order:
 * 1. ERR_BAD_HANDLE: card is 32 or above.
 * 2. ERR_NOT_REGISTERED: the slot holds no card.
 * 3. ERR_NOT_SUPPORTED: the card reports no analog output.
 * 4. ERR_BAD_CHANNEL: channel is not below the channel count (CARD_K720: or above 1).
 * 5. ERR_VOLTAGE_POLARITY: (CARD_K720) voltage has the sign of the reference voltage.
 * 6. ERR_BAD_REF_VOLTAGE: (CARD_K720) the reference voltage is 0.0.
 * 7. ERR_NOT_SUPPORTED: the card type (or its configuration word) has no conversion rule,
 *    whatever the voltage.
 * 8. ERR_BAD_RANGE: the voltage has no finite code.
 * 9. DRIVER_STATUS: the driver refused the write.
 */
StatusCode ORVEX_CALL AO_VWriteChannel(CardHandle card, uint16_t channel, double voltage);

/** @} */

/**
 * @defgroup ctr Counters
 * @brief Counter set-up, reset and read, and the counter card's clock and debounce switches.
 *
 * CARD_J610 numbers its counters from 1, every other card from 0; the driver receives the index
 * from 0. The counter count that the driver reported is the only capability the general calls
 * check: a number whose index is not below it is ERR_BAD_COUNTER (on CARD_J610, 0 too). Mode,
 * count, option and state go to the driver unchanged once they pass their range checks.
 * See examples/counters.c.
 * @{
 */

/**
 * @brief Sets a counter up: its mode, its initial count and its option flag.
 * @param card the card's handle.
 * @param counter the counter number (CARD_J610 from 1, other cards from 0).
 * @param mode the counting mode, 0..5 (the card's meaning).
 * @param count the initial count.
 * @param option 0 or 1.
 * @retval NO_ERROR set up.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_BAD_COUNTER the counter is outside the card's counters.
 * @retval ERR_BAD_COUNTER_MODE mode is above 5.
 * @retval ERR_BAD_COUNTER_OPTION option is above 1.
 * @retval DRIVER_STATUS the driver refused the set-up.
 */
StatusCode ORVEX_CALL CTR_Setup(CardHandle card, uint16_t counter, uint16_t mode, uint32_t count,
                                uint16_t option);
/**
 * @brief Resets a counter into a state.
 * @param card the card's handle.
 * @param counter the counter number (CARD_J610 from 1, other cards from 0).
 * @param state 0 or 1 (the card's meaning).
 * @retval NO_ERROR reset.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_BAD_COUNTER the counter is outside the card's counters.
 * @retval ERR_BAD_COUNTER_STATE state is above 1.
 * @retval DRIVER_STATUS the driver refused the reset.
 */
StatusCode ORVEX_CALL CTR_Reset(CardHandle card, uint16_t counter, uint16_t state);
/**
 * @brief Reads a counter's count now.
 * @param card the card's handle.
 * @param counter the counter number (CARD_J610 from 1, other cards from 0).
 * @param[out] count receives the 32-bit count the driver returned.
 * @retval NO_ERROR read.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_BAD_COUNTER the counter is outside the card's counters.
 * @retval DRIVER_STATUS the driver refused the read.
 */
StatusCode ORVEX_CALL CTR_Read(CardHandle card, uint16_t counter, uint32_t* count);
/**
 * @brief Chooses the clock source of a counter of CARD_J610.
 *
 * The library keeps the counter card's configuration as the driver last confirmed it; the call
 * changes the counter's two bits (counters 1-8: word A, bits 2(n-1) and up; counters 9 and 10:
 * word B bits 0-3), sends the whole block and keeps the driver's reply only when it accepts. A
 * counter above 10 on a card that reports more has no bits: the configuration goes out unchanged.
 * @param card the card's handle.
 * @param counter the counter number, 1 .. the card's counter count.
 * @param source the clock source; its low 2 bits are used.
 * @retval NO_ERROR accepted.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card is not a CARD_J610.
 * @retval ERR_BAD_COUNTER counter is 0 or above the card's counter count.
 * @retval DRIVER_STATUS the driver refused; the kept configuration stays as it was.
 */
StatusCode ORVEX_CALL CTR_J610_ClkSrc_Config(CardHandle card, uint16_t counter, uint16_t source);
/**
 * @brief Switches the CK1 clock of CARD_J610 (bit 4 of word B), like CTR_J610_ClkSrc_Config.
 * @param card the card's handle.
 * @param value 0 or 1.
 * @retval NO_ERROR accepted.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card is not a CARD_J610.
 * @retval ERR_BAD_SWITCH_VALUE value is above 1.
 * @retval DRIVER_STATUS the driver refused; the kept configuration stays as it was.
 */
StatusCode ORVEX_CALL CTR_J610_CK1_Config(CardHandle card, uint16_t value);
/**
 * @brief Switches the input debounce of CARD_J610 (bit 6 of word B), like
 * CTR_J610_ClkSrc_Config.
 * @param card the card's handle.
 * @param value 0 or 1.
 * @retval NO_ERROR accepted.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card is not a CARD_J610.
 * @retval ERR_BAD_SWITCH_VALUE value is above 1.
 * @retval DRIVER_STATUS the driver refused; the kept configuration stays as it was.
 */
StatusCode ORVEX_CALL CTR_J610_Debounce_Config(CardHandle card, uint16_t value);

/** @} */

/**
 * @defgroup dio Port direction and interrupt notification
 * @brief Which way a port drives, and the two interrupt sources INT1 and INT2.
 *
 * Interrupts reach an application in one of two ways:
 * - notification (DIO_INT1_EventMessage, DIO_INT2_EventMessage): switching a source on starts a
 *   thread of the library that waits on the source's event; on each signal it posts the message
 *   to the window (both parameters 0), then calls the callback. Switching off, or Release_Card,
 *   stops the thread: a notification that has begun completes, message and callback together,
 *   before the stop returns, and none follows it;
 * - events (DIO_SetDualInterrupt): the application waits on the two event handles itself.
 *
 * A callback runs on the notification thread, one call at a time per source; while it runs, the
 * source's next signal waits. It may call the library: switch its own source off or on again,
 * or release the card. It must not wait for something that waits for it: no stop of the other
 * source from INT1's callback while INT2's callback stops INT1 (each would wait for the other),
 * no wait for a thread that is switching its source off. Keep it short.
 *
 * Unloading: on Windows each notification thread holds the DLL loaded, so FreeLibrary with a
 * source still on does not unload the library: its cards stay registered and the callbacks go on
 * until the source is switched off or its card released, and a later LoadLibrary finds the cards
 * still registered. Switch sources off (or release the cards) before unloading. At process exit
 * the library releases every card.
 *
 * The interrupt source of a card:
 * @dotfile interrupts.dot
 * See examples/interrupt_callback.c and the guide's chapter "Interrupts".
 * @{
 */

/**
 * @brief Sets the direction of a digital I/O port. Which ports exist and may change direction
 * is the driver's decision.
 * @param card the card's handle.
 * @param port the port, sent as given.
 * @param direction DIO_DIRECTION_1 (sent as flag 1) or DIO_DIRECTION_2 (sent as flag 0).
 * @retval NO_ERROR set.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_BAD_PORT_DIRECTION direction is neither 1 nor 2.
 * @retval ERR_PORT_CONFIG_FAILED the driver refused, whatever status word it left.
 */
StatusCode ORVEX_CALL DIO_PortConfig(CardHandle card, uint16_t port, uint16_t direction);
/**
 * @brief Switches interrupt source INT1 on with notification, or off.
 *
 * First stops INT1's notification thread, if any. Then sends the interrupt request with both
 * sources: INT1 enabled with card flag 1 (0 on CARD_H522) and mode & 0xFF, or disabled (mode
 * < 0); INT2 as the library last set it through these calls. When the driver accepts and the
 * source is on, starts the notification thread (nothing is delivered if the card announced no
 * INT1 event). The settings are kept before the request is sent.
 * @param card the card's handle.
 * @param mode negative: off; 0 or above: on, its low byte the driver's interrupt mode.
 * @param window the window that each notification posts message to; NULL for none.
 * @param message the message posted (wParam and lParam 0); 0 posts nothing.
 * @param callback called after the message on each notification; NULL for none.
 * @retval NO_ERROR switched.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no digital input.
 * @retval DRIVER_STATUS the driver refused the request (the thread stays stopped).
 * @retval ERR_DELIVERY_FAILED the source is on in the driver, but its notification thread
 *         could not be let run and was stopped again: nothing will be delivered.
 * A notification thread that cannot be created at all (no memory, no thread, no stop event)
 * is not reported: the call returns NO_ERROR with the source on in the driver and nothing
 * delivered.
 */
StatusCode ORVEX_CALL DIO_INT1_EventMessage(CardHandle card, int16_t mode, OrvexWindow window,
                                            uint32_t message, OrvexCallback callback);
/**
 * @brief Switches interrupt source INT2 on with notification, or off: as DIO_INT1_EventMessage,
 * for INT2.
 * @param card the card's handle.
 * @param mode negative: off; 0 or above: on, its low byte the driver's interrupt mode.
 * @param window the window that each notification posts message to; NULL for none.
 * @param message the message posted (wParam and lParam 0); 0 posts nothing.
 * @param callback called after the message on each notification; NULL for none.
 * @retval NO_ERROR switched.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no digital input.
 * @retval DRIVER_STATUS the driver refused the request (the thread stays stopped).
 * @retval ERR_DELIVERY_FAILED as for DIO_INT1_EventMessage.
 * As there, a notification thread that cannot be created at all is not reported: NO_ERROR.
 */
StatusCode ORVEX_CALL DIO_INT2_EventMessage(CardHandle card, int16_t mode, OrvexWindow window,
                                            uint32_t message, OrvexCallback callback);
/**
 * @brief Switches both sources in one request and hands out their two event handles, to wait
 * on without notification threads.
 *
 * Each source is enabled (mode >= 0, card flag 1 on every type, its mode's low byte) or
 * disabled. The notification calls' settings and threads do not change. The handles are stored
 * before the request is sent, so the caller has them even when the driver refuses it; they stay
 * the library's.
 * @param card the card's handle.
 * @param int1Mode INT1: negative off, otherwise on with this mode.
 * @param int2Mode INT2: negative off, otherwise on with this mode.
 * @param[out] events an array of 2: receives INT1's and INT2's event handles (NULL where the
 *        card announced none); NULL receives nothing.
 * @retval NO_ERROR switched.
 * @retval ERR_BAD_HANDLE card is 32 or above.
 * @retval ERR_NOT_REGISTERED the slot holds no card.
 * @retval ERR_NOT_SUPPORTED the card reports no digital input.
 * @retval DRIVER_STATUS the driver refused the request (the handles are stored).
 */
StatusCode ORVEX_CALL DIO_SetDualInterrupt(CardHandle card, int16_t int1Mode, int16_t int2Mode,
                                           OrvexHandle* events);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* ORVEX_IO_H */

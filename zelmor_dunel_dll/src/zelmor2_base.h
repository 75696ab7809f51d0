#ifndef ZELMOR2_BASE_H
#define ZELMOR2_BASE_H

#include "calibrationtable.h"
#include "sensorfrequency.h"
#include "usb_comm_device.h"

#include <QtGlobal>

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// A packet kept whole: type letter, 16-bit length, payload.
using zelmor_packet = std::vector<quint8>;

struct zelmor_frequency_entry
{
    quint32 frequency = 0; // Hz
    quint32 maxCount = 0;  // harmonics
    quint32 active = 0;
};

// One open sensor: its link, its command protocol, what its identification says,
// and the queues its replies are sorted into. Results: bool, or 1 done, 0 refused,
// -1 bad range or failed wait, -3 no device or no data, -6 not supported by the model.
class zelmor2_base
{
public:
    static constexpr int frequencyTableSize = 20;
    static constexpr int identMaxSize = 130;
    static constexpr unsigned memorySize = 0x4000;
    static constexpr int memoryLine = 64;
    static constexpr int maxAveragedHarmonics = 32;
    static constexpr int fineTicksPerStep = 24000;
    // Most entries a queue of the sensor's packets keeps; beyond, the oldest are dropped.
    static constexpr size_t maxQueued = 4096;

    explicit zelmor2_base(usb_comm_device *link);
    virtual ~zelmor2_base();

    static void listDevices(std::vector<usb_device_entry> &list);
    static zelmor2_base *openDevice(const char *serial);
    // Sends "i" and copies the "i" reply (at most identMaxSize bytes) into buffer.
    static bool identify(usb_comm_device *link, quint8 *buffer, qint32 *size);

    // Virtual operations, in slot order.
    virtual void close();
    virtual int getModelId() = 0;
    virtual int reservedSlot4();
    virtual int reservedSlot5(qint32, qint32, qint32);
    virtual int getSensorData(double *sample, int *count, double *level, int *coarseTicks,
                              quint32 *timeStamp, int *moreFlag);
    virtual int getSensorDataHR(double *sample, int *count, double *level, qint32 *fineTicks,
                                quint32 *timeStamp, int *packetsLeft) = 0;
    virtual bool sendCommandA(quint8 value);
    virtual bool startStream();
    virtual bool stopStream();
    virtual int hasCapabilityBit4();
    virtual bool setAuxValues(quint8 byte, double a, double b, double c);
    virtual bool getAuxValues(quint8 *byte, double *a, double *b, double *c);
    virtual const char *getCapabilities() = 0;
    virtual bool setSettings(bool flag, quint32 word, double percent, quint32 valueA, quint32 valueB);
    virtual bool setSettingsFlag(bool flag);
    virtual bool setSettingsLevel(qint32 levelCode);
    virtual bool setSettingsValueA(quint32 value);
    virtual bool setSettingsValueB(quint32 value);
    virtual bool setSettingsWord(quint32 word);
    virtual quint32 getSettingsWord();
    virtual int setWaveform(bool on);
    virtual int reservedSlot23(qint32, qint32, qint32);
    virtual int setWaveformParameters(double x, int a, int b, int c) = 0;
    virtual int waitForData(double *sample, int *count, double *level, int *coarseTicks, quint32 *timeStamp);
    virtual int reservedSlot26(qint32, qint32, qint32, qint32, qint32, qint32, qint32, qint32);
    virtual float getDefaultValueA();
    virtual float getDefaultValueB();
    virtual double secondsPerTick();
    virtual bool sendGuardC();
    virtual bool readAveragedValue(double *averagesA, double *averagesB, double *averagesC, double *averagesD,
                                   int *maxHarmonics, quint64 *stamp, qint32 *value);
    virtual bool readAveraged(double *averagesA, double *averagesB, double *averagesC, double *averagesD,
                              int *maxHarmonics, quint64 *stamp, float *averageFirst);
    virtual bool doSyncRed(double *averagesA, double *averagesB, double *averagesC, double *averagesD,
                           int *maxHarmonics, quint16 *words, quint64 *stamp, float *averageFirst);
    virtual bool sendCommandB(int start, int end);
    virtual bool sendWordPair(quint16 first, quint16 second);
    virtual int reservedSlot36();
    virtual const char *getDebugInfo();
    virtual void handlePacket(const quint8 *packet, int size);
    virtual bool parseIdent(const quint8 *reply, int size);

    // Liveness test: "i" and its reply.
    bool requestIdent();
    bool requestStatus();
    bool readStatus();
    bool readStatusForward() { return readStatus(); }

    bool readMemory(unsigned address, unsigned count, quint8 *destination);
    bool readMemoryBlock(unsigned address, unsigned count, quint8 *destination);
    bool writeMemory(unsigned address, unsigned count, const quint8 *data);
    int writeMemoryRange(unsigned address, unsigned count, const quint8 *data);
    int writeMemoryChunks(unsigned address, unsigned count, const quint8 *data);

    bool writeCalibration();
    int writeCalibrationV2();
    void setFrequencies(const sensorfrequency &value) { frequencies = value; }
    bool writeFrequencies();

    int firmwareMajor() const;
    int firmwareMinor() const;

    bool sendGuardU();
    bool sendT();
    bool sendLessThan();
    bool sendP();
    bool sendFramed(const quint8 *payload, int n);

    // Acquisition.
    bool setRate(quint32 ms);
    bool sendX(quint8 value);
    bool sendSettings();
    bool sendFrequencyCounts();
    bool clearFrequencyCounts();
    bool setFrequencyCount(int index, quint32 value);

    // Accessors.
    bool isOpen() const { return link != nullptr; }
    const std::string &getIdentText() const { return identText; }
    const std::string &getSecondIdentText() const { return secondIdentText; }
    void setModelName(const char *name, int length);
    const std::string &getModelName() const { return modelName; }
    const std::string &getSecondVersionText() const { return secondVersionText; }
    const sensorfrequency &getFrequencies() const { return frequencies; }
    calibrationTable &getCalibration() { return calibration; }
    quint32 getFrequencyCount() const { return frequencyCount; }
    quint32 getFrequency(int index) const;
    quint32 getFrequencyMaxCount(int index) const;
    quint32 isFrequencyActive(int index) const;
    quint32 getFrequencyCountValue(int index) const;
    quint8 getCapabilityByte() const { return capabilityByte; }
    quint32 getMaxCountSum() const { return maxCountSum; }
    quint32 getTickRate1() const { return tickRate1; }
    quint32 getTickRate2() const { return tickRate2; }
    float getTValue(int index) const;
    int getProgress() const { return progress; }
    quint32 getRateMs() const { return rateMs; }
    quint8 getXValue() const { return xValue; }
    quint8 getStatusByte() const { return statusByte; }
    const std::vector<quint8> &getStatusPayload() const { return statusPayload; }
    size_t queuedDataPackets() const { return dataQueue.size(); }
    qint32 getTickCarry() const { return tickCarry; }

protected:
    // Reads packets until one of the given type arrives, within the reply deadline
    // and packet cap. Every other packet goes to `other` (when given).
    bool awaitPacket(char type, usb_comm_device::packet_buffer &buffer, qint32 *size,
                     const std::function<void(const quint8 *, int)> &other);
    static bool awaitPacketOn(usb_comm_device *link, char type, usb_comm_device::packet_buffer &buffer,
                              qint32 *size, const std::function<void(const quint8 *, int)> &other);

    // Identification reply parts shared by the models.
    bool parseDunelEntries(const quint8 *reply, int size);
    bool parseRavixEntries(const quint8 *reply, int size);
    void setSecondVersion(quint8 major, quint8 minor);
    void clearSecondVersion();

    bool writeCommand(const quint8 *bytes, int n);
    bool writeLetter(char letter);
    void queueData(const quint8 *packet, int size);
    // Appends to one of the sensor's queues, dropping its oldest entry when full.
    template <class Queue, class Item> void appendBounded(Queue &queue, Item &&item)
    {
        if (queue.size() >= maxQueued) {
            queue.pop_front();
            noteDropped();
        }
        queue.push_back(std::forward<Item>(item));
    }
    // Counts a dropped entry; logs the count at most once a second.
    void noteDropped();
    // Packet routing of the single-frequency models: data packets to the data
    // queue, "Q" packets to qQueue, the rest to the base.
    void handleDunelPacket(const quint8 *packet, int size, std::deque<zelmor_packet> &qQueue);

    // The shared part of each model's getSensorDataHR. fill puts the values of one
    // packet into the sample (at most `requested`) and gives how many it put.
    using sample_filler = std::function<int(const zelmor_packet &, double *, int)>;
    int readDataPacket(double *sample, int *count, double *level, qint32 *fineTicks, quint32 *timeStamp,
                       int *packetsLeft, quint8 &lastType, bool touchTick, const char *sourceName,
                       const sample_filler &fill);

    usb_comm_device *link;
    qint32 reserved1 = 0;
    qint32 reserved2 = 0;
    std::string secondIdentText;
    std::string identText;
    std::string modelName;
    std::string secondVersionText;
    quint8 capabilityByte = 0;
    quint32 frequencyCount = 0;
    quint32 maxCountSum = 0;
    quint8 secondVersionMajor = 0;
    quint8 secondVersionMinor = 0;
    quint32 tickRate1 = 0;
    quint32 tickRate2 = 0;
    sensorfrequency frequencies;
    calibrationTable calibration;
    quint32 lastDataTick = 0;
    // acquisition settings record
    quint32 settingsWord = 1300;
    bool triggerFlag = false;
    quint32 settingsValueA = 0;
    quint32 settingsValueB = 0;
    qint32 levelCode = 0;
    int progress = 0;
    zelmor_frequency_entry frequencyTable[frequencyTableSize];
    quint32 frequencyCounts[frequencyTableSize] = {};
    float tValues[3] = {-300.0f, -300.0f, -300.0f};
    quint32 rateMs = 100;
    quint8 xValue = 0;
    quint8 auxByte = 0;
    double auxValues[3] = {0.0, 0.0, 1.0};
    float defaultValueA = 0.0f;
    float defaultValueB = 0.0f;
    std::deque<zelmor_packet> dataQueue;
    quint32 lastTime = 0;
    qint32 tickCarry = 0;
    quint8 statusByte = 0;
    std::vector<quint8> statusPayload;

private:
    quint64 droppedUnreported = 0;
    quint32 lastDropReport = 0;
    bool dropReported = false;

    zelmor2_base(const zelmor2_base &) = delete;
    zelmor2_base &operator=(const zelmor2_base &) = delete;
};

#endif // ZELMOR2_BASE_H

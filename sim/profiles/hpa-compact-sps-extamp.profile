# The controller board on the compact amplifier with the SPS serial power
# module (HPA model 4) in the 2U cabinet (the module itself comes with the
# power-supply models), driving one external amplifier on the units' link
# port /dev/ttyS0: the exciter's output is the external amplifier's drive.
# The unit drives it once Amplifier_number (3, 5) is 1 and the daemon has
# started again.
# Select it with CORVANE_BOARD_PROFILE=hpa-compact-sps-extamp.
#
# i2c <bus> <address> <kind> [options]   a device on /dev/i2c-<bus>
# spi <chip select> <kind> [options]     the node /dev/spidev0.<cs> and what hangs on it
# fpga <physical address> <value>        a power-on value of an FPGA window word
# The kinds and their options are described in sim/simModels.h; the plant's
# options and laws in sim/simPlant.h.

# I/O expanders of bus 1. PCA9655: inputs 0-1, outputs 2-3, polarity 4-5,
# configuration 6-7 (register pairs). CAT9534 / PCA9654: input 0, output 1,
# polarity 2, configuration 3. Pins read high (pull-ups) unless pins= says.
# The telecommand lines (0x20 port 0 bits 1-6, 0x26 port 1 bits 0-1, the backplane
# expander's port 0) start inactive (low).
i2c 1 0x20 pca9655 name=PCA9655_IC45 pins=0:0x81
i2c 1 0x21 pca9655 name=PCA9655_IC83
i2c 1 0x22 pca9655 name=PCA9655_IC84
# 0x23: not fitted on this amplifier.
# The I2C bridge of the SPS module (its register 0x09 answers the probe).
i2c 1 0x2C regfile name=SPS_BRIDGE regs=16
# The module on the bridge's UART (sim/simSpsModule.h).
uart /dev/ttyMAX0 gesps serial=EP16SN000042
# 0x24 input bit 4 is the fans' fault line, low while they turn (the plant
# drives it with its fan knob).
i2c 1 0x24 cat9534 name=CAT9534_HPA pins=0:0xEF
i2c 1 0x25 pca9654 name=PCA9654_ALM
i2c 1 0x26 pca9655 name=PCA9655_IC85 pins=1:0xfc
i2c 1 0x27 cat9534 name=CAT9534_IC4_BP

# Fan controller (identification register 0x3D reads 0x70) and board
# temperature sensor (16-bit registers, 25 degrees).
i2c 1 0x2F regfile name=ADT7470 regs=256 ro=0x3d,0x3e init=0x3d:0x70,0x3e:0x41
i2c 1 0x48 regfile name=MAX31725 regs=4 width=2 inc=none init=0:0x1900,2:0x4b00,3:0x5000

# Board EEPROM with the unit identity record (M24LC512: 64 KiB, 128-byte
# pages, 16-bit address). Give a sandbox an identity with tools/unitRecord.
i2c 1 0x51 m24lc512 name=M24LC512_BOARD

# Amplifier side: the RF EEPROM (written by the plant while blank).
i2c 1 0x52 m24lc512 name=M24LC512_RF

# RTC: its address is held by the kernel's RTC driver.
i2c 1 0x68 regfile name=M41T94 regs=20 kernel attrs=sqwfreq

# The external amplifier on /dev/ttyS0 (sim/simExtAmp.h): bus address 1, a
# healthy 10 kW unit of model 21100 with 10 dB of gain (the exciter's 48.0
# to 61.5 dBm give 0.6 to 14 kW; its readings stop at 300 % of nominal).
uart /dev/ttyS0 extamp count=1 model=21100 nominal=10000 gain=10

# SPI chip selects of controller 0.
# The amplifier plant answers on the converter of chip select 2 (sim/simPlant.h).
# Its nominal power, where the factory calibrated it, is the highest the unit
# accepts with the serial module (61.5 dBm).
spi 2 hpaplant name=AD7476 model=4 nominal=615 calibrated
spi 3 hpadac name=DAC
spi 4 none
spi 5 shift name=AD9789
spi 6 shift name=RF_SYNTH
spi 7 none
spi 16 shift name=DTC
spi 17 shift name=DOWNCONV_SYNTH
spi 24 none
spi 25 shift name=DAC8534

# FPGA: version FM 1.0.0 on hardware type 0xE3; the status reply reports the
# audio and RF PLLs locked, the audio VCXO valid and the frequency reference
# locked.
fpga 0xFF200000 0xE3010000
fpga 0xFF200A00 0x0000001E

# Programme audio on the inputs, as on a unit in service: status word 1
# reports the left and right lines present (bits 16-17); words 2 to 6 carry
# the measured MPX, left, right, auxiliary and pilot deviations (60 kHz,
# 60 kHz, 60 kHz, 3 kHz and 6.75 kHz at 75 kHz deviation). `simctl fpga
# write 0xFF200A04 0 0 0 0 0 0` takes the programme away.
fpga 0xFF200A04 0x00030000
fpga 0xFF200A08 0x00003C00
fpga 0xFF200A0C 0x00003C00
fpga 0xFF200A10 0x00003C00
fpga 0xFF200A14 0x00000300
fpga 0xFF200A18 0x000006C0

# Optional devices this transmitter is built without; the daemon's start-up
# probes them and logs their absence, which is right for this unit:
# boot-err: LTC2451: Error on read!   (the compact amplifier's converter, 0x14)
# boot-err: FAIL reading input register - PCA9655_IC5   (no extended telecommand board, 0x2D)
# boot-err: ExtMcfPll: Error on write!   (no external PLL, 0x72: its status probe)
# boot-err: ExtMcfPll: Error on read!   (the same probe's read)
# boot-err: Write error in SI4769   (no FM receiver option: its detection and power-down)

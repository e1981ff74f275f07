// End-to-end: every element of the four configuration files, each given a
// value other than its default, is loaded by the daemon, saved by the
// daemon, and comes back after a restart, in the files and in DbPool.
//
// The element lists below are the files' own, section by section, in their
// writing order; they are not taken from the key rows. A value is
// "name=value"; in a crate, "+" after a number adds the instance id, "#" in
// a text is the letter 'A' + id and "@" in a name is id + 1. Special
// values: "file|saved" for an element whose saved text is not the file's
// (written only: the unit's own value; "-": read only, never written; a
// value that start-up sets whatever the file holds), and "?" for a value
// the running unit computes or keeps up to date itself.
#include "Config/keyTable.h"
#include "Config/keys/keyIds.h"
#include "Config/xmlLayout.h"
#include "testing/daemonSandbox.h"
#include "testing/dipcClient.h"
#include "testing/testSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Template for one configuration section. instances() turns a row with a crate into one Instance
// per id from 0 to ids - 1, and a row without one into a single Instance with id -1. The pointers
// are not owned, so the text behind them has to outlive the row.
struct FileSection {
    const char* file;
    const char* element;
    const char* crate; // nullptr: a plain section
    // Read only when crate is set; plain sections leave it at 0.
    uint32_t ids;
    // One "name=value" per line. Lines without '=' are skipped, which is why the line break after
    // the opening R"( does no harm. A name listed twice is also written twice, and is expected
    // twice in the save.
    const char* elements;
};

// clang-format off
const FileSection kSections[] = {
{"configuration.xml", "global", nullptr, 0, R"(
Functional_type=DTMB
UART1_connection_selection=1|3
PPS_impedance=50_Ohm
VrlDataFormat=8
SI_insertion=Enable|-
PAT_insertion=Enable|-
TS_ID=77|-
TS_rate_out=1000|-
standard_type=FM|-
)"},
{"configuration.xml", "input", nullptr, 0, R"(
rds_termination_status=600_Ohm
audio_left_termination=600_Ohm
audio_right_termination_status=600_Ohm
mpx_dig_termination=110_Ohm
TotAudio_AlmEnable=0
TotAudio_AlmThreshold=-30
TotAudio_AlmDelay=20
AudioLeft_AlmEnable=0
AudioLeft_AlmThreshold=-31
AudioLeft_AlmDelay=21
AudioRight_AlmEnable=0
AudioRight_AlmThreshold=-32
AudioRight_AlmDelay=22
AudioAux_AlmEnable=0
AudioAux_AlmThreshold=-33
AudioAux_AlmDelay=23
AudioPilot_AlmEnable=0
AudioPilot_AlmThreshold=-34
AudioPilot_AlmDelay=24
input_backup=AesEbu
input_backup_rds=Internal
input_switch_mode=Prefer
input_selection=Secondary|?
input_swap_time=45
InputPres_AlmEnable=0
InputPres_AlmThreshold=6
InputPres_AlmDelay=15
input_rx_rds=Internal
InputAlarmVsTxStatus=1
input_sel_from_tlc=1
)"},
{"configuration.xml", "output", nullptr, 0, R"(
output_configuration=Stereo_Digital
auto_level_scale=Enable
level_reference_dig=-10
level_reference_anl=100
RdsInternalLevel_Percentage=80
rds_dev_hz=6000|5600
level_pilot_percentage=90
pilot_dev_hz=6750|6300
RdsExternal_level_dBu=100
level_mpx_dBu=101
level_mpx2_dBu=102
level_left_dBu=103
level_left_dBFS=-11
level_right_dBu=104
level_right_dBFS=-12
level_cod_dig_mpx_dBFS=-13
frequency_deviation=70
clipper_deviation_limiter=72
clipper_profile=Slow
clipper_status=Enable
clipper_order=NoIdeal_2ms
clipper_decay=1kHz_ms
clipper_overshoot=5
pre_enphasis_mode=75_us
pre_enphasis_en=Disable
variable_audio_equalizer_status=Enable
driver_power=0
output_RFfrequency=98700000
frequency_offset=-200
NCO_offset_fine_freq=100|?
freq_dev_double=Enable
relative_freq_dev=90
relative_dev_limit=95
last_valid_Vdac=?
last_valid_HpsVout=?
ap_econ_on=1
ap_econ_reference=5
ap_econ_ratio=3
)"},
{"configuration.xml", "synchroFM", nullptr, 0, R"(
net_mode=NetSynchroFM
freq_ref=IntRef
time_ref=Auto
input_delay=1000
added_delay=200
pil_ph_offs=30
test_sig_ena=Enable
test_sig_delay=500
mute_fref_absent=Enable
mute_tref_absent=Enable
)"},
{"configuration.xml", "logica_tx", nullptr, 0, R"(
Amplifier_number=2
Amplifier_type=21005
Multi_amplifier_transmitter=Multi_Amplifier
Retry_Before_Lockout=5
Wait_Before_Retry=20
Lockout_Proc_Time=90
SWR_Foldback=Enable
Enable_Custom_Ext_Amp_Ref_Power=Enable
Exciter_Mode=Slave
Select_Write=1048579
TLC_Type=Continuous
External_amplifier_voltage_supply=480
Temperature_Offset=-5
local_time_enable=1
local_max_time=8|1
local_from_change_over=1
FSK_SignEna=1
FSK_TxId_1=1094861617
FSK_TxId_2=1146703409
FSK_SignTimeStart=3600
FSK_SignTimePeriod=4
Change_Over_Serial_Address=12
Nplus1_mode=Reserve
Nplus1_mains_number=6
Nplus1_hw_addressing=Hardware
)"},
{"configuration.xml", "power_management", nullptr, 0, R"(
Transmitter_nominal_power=200
Transmitter_low_power_alarm_threshold=40
Transmitter_reflected_power_alarm_threshold=120
Transmitter_low_power_warning_threshold=20
Transmitter_reflected_power_warning_threshold=160
Exciter_nominal_power=0
Exciter_low_power_alarm_threshold=35
Exciter_low_power_warning_threshold=18
External_amplifier_reference_power=350000
Pwr_Derating_Enable=0
Pwr_Derating_Factor=40
Pwr_Derating_Temperature=70
Pwr_Prog_Derating_Enable=1
Pwr_Prog_Derating_Factor=20
Pwr_Prog_Derating_TimeStart=60
Pwr_Prog_Derating_TimeStop=300
Pwr_Prog_Derating_DayWeek=0
Tx_Low_Power_Consider_Derating=1
)"},
{"configuration.xml", "rds_common", nullptr, 0, R"(
UECP_Interface=Enable
UECP_InterfaceBaudrate=19200
UECP_Encoder_addr_1=11
Current_RDS_DSN=3
Standby_RDS_DSN=4
RegionalDSN=6
RegionalDS_FromTLC=Enable
EON=Enable
CustomPS=Disable
CustomPI=Disable
CustomDI=Disable
CustomTP=Disable
CustomTA=Enable
CustomMS=Disable
CustomCT=Disable
CustomPTY=Disable
CustomPTYN=Disable
CustomAF=Disable
CustomRT=Enable
CustomECC=Disable
CustomLanguage=Disable
UECP_Site_addr_1_ena=Disable
UECP_Site_addr_1=101
UECP_Encoder_addr_1_ena=Disable|Enable
UECP_Encoder_addr_1=11
UECP_Site_addr_2_ena=Enable
UECP_Site_addr_2=102
UECP_Encoder_addr_2_ena=Enable
UECP_Encoder_addr_2=12
UECP_Site_addr_3_ena=Enable
UECP_Site_addr_3=103
UECP_Encoder_addr_3_ena=Enable
UECP_Encoder_addr_3=13
UECP_Site_addr_4_ena=Enable
UECP_Site_addr_4=104
UECP_Encoder_addr_4_ena=Enable
UECP_Encoder_addr_4=14
UECP_Site_addr_5_ena=Enable
UECP_Site_addr_5=105
UECP_Encoder_addr_5_ena=Enable
UECP_Encoder_addr_5=15
UECP_Site_addr_6_ena=Enable
UECP_Site_addr_6=106
UECP_Encoder_addr_6_ena=Enable
UECP_Encoder_addr_6=16
UECP_Site_addr_7_ena=Enable
UECP_Site_addr_7=107
UECP_Encoder_addr_7_ena=Enable
UECP_Encoder_addr_7=17
UECP_Site_addr_8_ena=Enable
UECP_Site_addr_8=108
UECP_Encoder_addr_8_ena=Enable
UECP_Encoder_addr_8=18
UECP_Site_addr_9_ena=Enable
UECP_Site_addr_9=109
UECP_Encoder_addr_9_ena=Enable
UECP_Encoder_addr_9=19
UECP_Site_addr_10_ena=Enable
UECP_Site_addr_10=110
UECP_Encoder_addr_10_ena=Enable
UECP_Encoder_addr_10=20
)"},
{"configuration.xml", "rds_dataset", "rds_dataset_crate", 7, R"(
DSN=10+
DataSetName=DS0#name
DataSetName_1=1146302529+
DataSetName_2=1851878757
PSN=20+
PST=Dynamic
Static_PS0=PS0#ABC1
StaticPS0_1=1347629121+
StaticPS0_2=1094861617
DynPS_Freq=3+
Dynamic_PS1=DYN1PS_1
DynPS1_1=1146703409
DynPS1_2=1347641137
Dynamic_PS2=DYN1PS_2
DynPS2_1=1146703409
DynPS2_2=1347641138
Dynamic_PS3=DYN1PS_3
DynPS3_1=1146703409
DynPS3_2=1347641139
Dynamic_PS4=DYN1PS_4
DynPS4_1=1146703409
DynPS4_2=1347641140
Dynamic_PS5=DYN1PS_5
DynPS5_1=1146703409
DynPS5_2=1347641141
PI=24576+
PIN=4096+
DI=5
TP=1
TA=1
MS=0
CT=0
PTY=20+
PTY_Name_1=1347705166
PTY_Name_2=1596993887+
AFM=1
AFN=3+
TF=0
AFL_1=257+
AFL_2=258+
AFL_3=259+
AFL_4=260+
AFL_5=261+
AFL_6=262+
AFL_7=263+
LSN=100+
LA=1
EGI=1
ILS=1
EON_1=DS2
EON_2=DS3
EON_3=DS4
EON_4=DS5
EON_5=DS6
EON_6=DS7
ECC=225+
LanguageCode=9+
DSn@_RDS_Sequence_Enable=1
DSn@_RDS_Sequence_P1=16+
DSn@_RDS_Sequence_P2=32+
DSn@_RDS_Sequence_P3=48+
DSn@_RDS_Sequence_P4=64+
DSn@_RDS_AlterSeqGr0A_P1=101+
DSn@_RDS_AlterSeqGr0A_P2=102+
DSn@_RDS_AlterSeqGr0B_P1=103+
DSn@_RDS_AlterSeqGr0B_P2=104+
DSn@_RDS_AlterSeqGr1A_P1=105+
DSn@_RDS_AlterSeqGr1A_P2=106+
DSn@_RDS_VarCodeSeqGr1A_P1=107+
DSn@_RDS_VarCodeSeqGr1A_P2=108+
DSn@_RDS_AlterSeqGr1B_P1=1|4294967295
DSn@_RDS_AlterSeqGr1B_P2=1|4294967295
DSn@_RDS_AlterSeqGr2A_P1=109+
DSn@_RDS_AlterSeqGr2A_P2=110+
DSn@_RDS_AlterSeqGr2B_P1=1|4294967295
DSn@_RDS_AlterSeqGr2B_P2=1|4294967295
DSn@_RDS_AlterSeqGr3A_P1=1|4294967295
DSn@_RDS_AlterSeqGr3A_P2=1|4294967295
DSn@_RDS_AlterSeqGr3B_P1=1|4294967295
DSn@_RDS_AlterSeqGr3B_P2=1|4294967295
DSn@_RDS_AlterSeqGr4A_P1=1|4294967295
DSn@_RDS_AlterSeqGr4A_P2=1|4294967295
DSn@_RDS_AlterSeqGr4B_P1=1|4294967295
DSn@_RDS_AlterSeqGr4B_P2=1|4294967295
DSn@_RDS_AlterSeqGr5A_P1=111+
DSn@_RDS_AlterSeqGr5A_P2=112+
DSn@_RDS_AlterSeqGr5B_P1=1|4294967295
DSn@_RDS_AlterSeqGr5B_P2=1|4294967295
DSn@_RDS_AlterSeqGr6A_P1=113+
DSn@_RDS_AlterSeqGr6A_P2=114+
DSn@_RDS_AlterSeqGr6B_P1=1|4294967295
DSn@_RDS_AlterSeqGr6B_P2=1|4294967295
DSn@_RDS_AlterSeqGr7A_P1=1|4294967295
DSn@_RDS_AlterSeqGr7A_P2=1|4294967295
DSn@_RDS_AlterSeqGr7B_P1=1|4294967295
DSn@_RDS_AlterSeqGr7B_P2=1|4294967295
DSn@_RDS_AlterSeqGr8A_P1=115+
DSn@_RDS_AlterSeqGr8A_P2=116+
DSn@_RDS_AlterSeqGr8B_P1=1|4294967295
DSn@_RDS_AlterSeqGr8B_P2=1|4294967295
DSn@_RDS_AlterSeqGr9A_P1=1|4294967295
DSn@_RDS_AlterSeqGr9A_P2=1|4294967295
DSn@_RDS_AlterSeqGr9B_P1=1|4294967295
DSn@_RDS_AlterSeqGr9B_P2=1|4294967295
DSn@_RDS_AlterSeqGr10A_P1=117+
DSn@_RDS_AlterSeqGr10A_P2=118+
DSn@_RDS_AlterSeqGr10B_P1=1|4294967295
DSn@_RDS_AlterSeqGr10B_P2=1|4294967295
DSn@_RDS_AlterSeqGr11A_P1=1|4294967295
DSn@_RDS_AlterSeqGr11A_P2=1|4294967295
DSn@_RDS_AlterSeqGr11B_P1=1|4294967295
DSn@_RDS_AlterSeqGr11B_P2=1|4294967295
DSn@_RDS_AlterSeqGr12A_P1=1|4294967295
DSn@_RDS_AlterSeqGr12A_P2=1|4294967295
DSn@_RDS_AlterSeqGr12B_P1=1|4294967295
DSn@_RDS_AlterSeqGr12B_P2=1|4294967295
DSn@_RDS_AlterSeqGr13A_P1=1|4294967295
DSn@_RDS_AlterSeqGr13A_P2=1|4294967295
DSn@_RDS_AlterSeqGr13B_P1=1|4294967295
DSn@_RDS_AlterSeqGr13B_P2=1|4294967295
DSn@_RDS_AlterSeqGr14A_P1=119+
DSn@_RDS_AlterSeqGr14A_P2=120+
DSn@_RDS_VarCodeSeqGr14A_P1=121+
DSn@_RDS_VarCodeSeqGr14A_P2=122+
DSn@_RDS_AlterSeqGr14B_P1=1|4294967295
DSn@_RDS_AlterSeqGr14B_P2=1|4294967295
DSn@_RDS_AlterSeqGr15A_P1=1|4294967295
DSn@_RDS_AlterSeqGr15A_P2=1|4294967295
DSn@_RDS_AlterSeqGr15B_P1=1|4294967295
DSn@_RDS_AlterSeqGr15B_P2=1|4294967295
DSn@_RDS_LabellingCode_Var0=18+
DSn@_RDS_LabellingCode_Var2=800+
DSn@_RDS_LabellingCode_Var3=800+
DSn@_RDS_LabellingCode_Var6=1000+
DSn@_RDS_LabellingCode_Var7=1100+
RADIO_TEXT=Radio text #
RT_AB_FlagMode=1
)"},
{"configuration.xml", "gsm_common", nullptr, 0, R"(
GSM_SmsAlarmsEna=Enable
GSM_SmsAlarmsTimerEna=Enable
GSM_SmsAlarmsTimerPeriod=3600
GSM_SmsAlarmsTimerStart=7200
GSM_RoamingEna=Enable
GSM_PinEna=Enable
GSM_Pin_1=1234
GSM_Pin_2=5678
GSM_Puk_1=11112222
GSM_Puk_2=33334444
GSM_MaxSmsHour=50
GSM_MaxSmsDay=500
GSM_TestSmsDestPrefix=39
GSM_TestSmsDestNr=12345678
GSM_TxLabel_1=1347705166
GSM_TxLabel_2=1347705167
GSM_TxLabel_3=1347705168
GSM_TxLabel_4=1347705169
GSM_TxLabel_5=1347705170
GSM_CopyToAllUsr=Enable
GSM_CntSentSmsDay=7
GSM_CntSentSmsHour=2
GSM_LastTimeSentSms=1700000000
GSM_AdminSmsSupervisorEna=Disable
)"},
{"configuration.xml", "gsm_usr_slot", "gsm_usr_slot_crate", 10, R"(
PhoneDestPrefix=40+
PhoneDestNr=5550000+
AlarmEnaBitmask_1=100+
AlarmEnaBitmask_2=200+
AlarmEnaBitmask_3=300+
AlarmEnaBitmask_4=400+
AlarmEnaBitmask_5=500+
AlarmEnaBitmask_6=600+
AlarmEnaBitmask_7=700+
AlarmEnaBitmask_8=800+
AlarmEnaBitmask_9=900+
AlarmEnaBitmask_10=1000+
)"},
{"configuration.xml", "platform", nullptr, 0, R"(
language=it
locale=ch
DNS_server_address=8.8.4.4
NTP_name_server=ntp.example.org
NTP_poll_ival=120
system_time_source=GPS
system_clock_source=Internal
system_timezone_ID=200
daylight_saving=1
Webs_refresh_time=20
Web_timer_error_timeout=30
FmRx_Frq_nom=98500
FmRx_IntermFrqOffset=2
FmRx_PreAmpMode=Enable
AlmSet4702=327680
SNR_LoTh=12
RSSI_LoTh=-80
ASSI200_UpTh=-10
FmRx_RssiPresThd=-70
FmRx_SnrPresThd=15
)"},
{"control_net.xml", "platform", nullptr, 0, R"(
front_Ethernet_IP_address=192.168.1.50
front_Ethernet_IP_gateway=192.168.1.1
rear_Ethernet_IP_address=10.20.30.40
rear_Ethernet_IP_gateway=10.20.30.1
front_Ethernet_IP_netmask=255.255.255.0
rear_Ethernet_IP_netmask=255.255.0.0
rear_Ethernet_Autoneg=1
rear_Ethernet_Duplex=1
rear_Ethernet_Speed=1
Cpu_vlan_id=10
Gbe_A_vlan_id=20
Gbe_B_vlan_id=30
Ethernet_switch_config=VLAN
)"},
{"audio_processor.xml", "audio_processor_common", "audio_processor_common_dataset_crate", 10, R"(
ap_on=Enable
ap_eq_on=Enable
ap_cmp_on=Enable
ap_lim_gain_sel=1
ap_lim_post_cpr=Enable
ap_eq_post_cpr=Enable
ap_lim_lev=3
ap_eq_load=2
ap_eq_modified=1
ap_cmp_load=3
ap_cmp_modified=1
ap_common_load=4
ap_common_modified=1
ap_common_name=Common set #
)"},
{"audio_processor.xml", "audio_processor_equalizer_dataset", "audio_processor_equalizer_dataset_crate", 14, R"(
ap_eq_gain=-20+
ap_eq_ll_shelving=1
ap_eq_h_shelving=1
ap_eq_name=Eq set #
ap_eq_freq_c_0=70+
ap_eq_gain_0=-10+
ap_eq_q_factor_0=30+
ap_eq_freq_c_1=180+
ap_eq_gain_1=-20+
ap_eq_q_factor_1=31+
ap_eq_freq_c_2=470+
ap_eq_gain_2=-30+
ap_eq_q_factor_2=32+
ap_eq_freq_c_3=1400+
ap_eq_gain_3=-40+
ap_eq_q_factor_3=33+
ap_eq_freq_c_4=3700+
ap_eq_gain_4=-50+
ap_eq_q_factor_4=34+
ap_eq_freq_c_5=9000+
ap_eq_gain_5=-60+
ap_eq_q_factor_5=35+
)"},
{"audio_processor.xml", "audio_processor_compressor_dataset", "audio_processor_compressor_dataset_crate", 14, R"(
ap_cmp_name=Cmp set #
ap_cmp_log_th_0=-300+
ap_cmp_log_kw_0=50+
ap_cmp_lin_rt_0=200+
ap_cmp_min_gain_dec_0=5+
ap_smoothing_n_attack_0=500000+
ap_smoothing_n_release_0=700000+
ap_gain_log_ref_0=-6+
ap_cmp_log_th_1=-310+
ap_cmp_log_kw_1=51+
ap_cmp_lin_rt_1=210+
ap_cmp_min_gain_dec_1=6+
ap_smoothing_n_attack_1=510000+
ap_smoothing_n_release_1=710000+
ap_gain_log_ref_1=-7+
ap_cmp_log_th_2=-320+
ap_cmp_log_kw_2=52+
ap_cmp_lin_rt_2=220+
ap_cmp_min_gain_dec_2=7+
ap_smoothing_n_attack_2=520000+
ap_smoothing_n_release_2=720000+
ap_gain_log_ref_2=-8+
ap_cmp_log_th_3=-330+
ap_cmp_log_kw_3=53+
ap_cmp_lin_rt_3=230+
ap_cmp_min_gain_dec_3=8+
ap_smoothing_n_attack_3=530000+
ap_smoothing_n_release_3=730000+
ap_gain_log_ref_3=-9+
ap_cmp_log_th_4=-340+
ap_cmp_log_kw_4=54+
ap_cmp_lin_rt_4=240+
ap_cmp_min_gain_dec_4=9+
ap_smoothing_n_attack_4=540000+
ap_smoothing_n_release_4=740000+
ap_gain_log_ref_4=-10+
)"},
{"configuration_factory.xml", "factory", nullptr, 0, R"(
level_rx_dBu=10
driver_power_offset=5
power_offset_fine=3
Chan0Gain_NCO=70
ClkP_CML=12
PSign=1
ClkN_CML=11
NSign=1
Kp=3
KpH=1
Ki=2
n_bit=6
n_clock=12
force_dac_level=30000
DacLevelMode=1
FwdPowerCalibrated=Enable
RefPowerCalibrated=Enable
HpaNomFwd=500
HpaNomRef=50
HpaNomDrvPow=-5
HPS_VoutNom=48000
RefPowerCalOffset=4
RefPowerMeasOffset=3
power_offset_first_freq=-4
power_offset_last_freq=6
level_left_offset_dBu=1
level_right_offset_dBu=2
level_left_offset_dBFS=-1
level_right_offset_dBFS=-2
level_mpx_offset_dBu=3
level_mpx2_offset_dBu=4
RdsExternal_level_offset_dBu=5
level_mpx_dig_offset_dBFS=-3
level_rx_offset_dB=6
level_rx_snr_offset_dB=7
NcoNbitSel=1
PllMode=2
LtcChargePump=5
FpgaOutGainA_ddBu=-20
QmDeltaNum=3
vendor_id=2
Nplus1_co_extension=1
FmRx_Xc_Load=16000
DefaultVoltageAPC=800
MaxVoltageAPC=2400
frequency_calib_offset=-100
rx_freq_dev_half=Enable
input_rx=Demod_FM
TlcTlsExtended=Enable
FwdPowerMuteThd=12
last_valid_Vdac=?
last_valid_HpsVout=?
HPS_MngMode=Analog Mode
restore_offset_HpsVout=1800
Tx_Max_Nom_Power=400
Transmitter_PowerUp_Time=90
MpxDig_DebugMsgEna=Enable
MpxDig_MaxDeltaClock=8
Hpa_RflPwrFilterStart=3
Hpa_RflPwrFilter=4
PowerDynamicRange=110
BoardOutputPower=5
HpaMinFreq=88000000
HpaMaxFreq=107500000
HpaDrvCurrConvFactor=120
VoltageAPC=999|-
)"},
};
// clang-format on

// The tunable filter's trims, band by band from 88 MHz.
std::string factoryBpfElements()
{
    std::string s;
    // Twenty bands of three elements each, 60 in all. The three value ranges (200 to 219, 250 to
    // 269, 10 to 29) do not overlap, so a trim that lands in another band or another kind shows up
    // as a mismatch. For example, k = 19 gives TunBpf_CpPreFineFreq_107MHz=219.
    for (int k = 0; k < 20; k++) {
        s += "TunBpf_CpPreFineFreq_" + std::to_string(88 + k) + "MHz=" + std::to_string(200 + k) + "\n";
        s += "TunBpf_CpPostFineFreq_" + std::to_string(88 + k) + "MHz=" + std::to_string(250 + k) + "\n";
        s += "TunBpf_CsVeryFineFreq_" + std::to_string(88 + k) + "MHz=" + std::to_string(10 + k) + "\n";
    }
    return s;
}

// savedWith() and expectSaved() both walk this list, so a file left out of it would be neither
// waited for nor checked.
const char* const kConfFileNames[] = {"configuration.xml", "control_net.xml", "audio_processor.xml",
                                      "configuration_factory.xml"};

// One element of one instance: its name, the text the file gives and the
// text a save must write ("-": none; "?": any).
struct Element {
    // All three are already expanded for the instance's id; the markers '#', '@' and '+' are
    // resolved before an Element is stored.
    std::string name, given, saved;
};

// One concrete section as it stands in a file. The elements keep the writing order of the table,
// because expectSaved() compares the order as well as the values.
struct Instance {
    std::string file, section; // section: the element name
    int id;                    // -1: a plain section
    std::vector<Element> elements;
};

// Expands the per-instance markers of a name or a value. With id 3, "PS0#ABC1" becomes "PS0DABC1",
// the name "DSn@_RDS_Sequence_P1" becomes "DSn4_RDS_Sequence_P1", the value "10+" becomes "13" and
// "-20+" becomes "-17".
std::string forId(std::string text, int id, bool isName)
{
    // Plain sections have no id to add, so their text passes through untouched, markers included.
    if (id < 0)
        return text;
    for (char& c : text)
        if (c == '#')
            c = static_cast<char>('A' + id);
    // Only the first '@' of a name is replaced. In a value '@' stays an ordinary character, just
    // as a closing '+' does in a name.
    size_t at;
    if (isName && (at = text.find('@')) != std::string::npos)
        text.replace(at, 1, std::to_string(id + 1));
    // strtoll stops at the '+', so the sign need not be cut off first. A value that ends in '+'
    // has to be a number: text in front of it would be parsed as 0 and lost. A lone "+" is left as
    // it is.
    if (!isName && text.size() > 1 && text.back() == '+')
        text = std::to_string(strtoll(text.c_str(), nullptr, 10) + id);
    return text;
}

std::vector<Instance> instances()
{
    // The result follows the table, with the ids of a crate ascending and next to each other.
    // filesOf() depends on that adjacency to open and close each crate once.
    std::vector<Instance> out;
    std::vector<FileSection> sections(std::begin(kSections), std::end(kSections));
    // The FileSection pushed below keeps only a bare pointer into this string, so the string must
    // stay alive and unchanged while the loop reads it.
    static const std::string bpf = factoryBpfElements();
    sections.push_back({"configuration_factory.xml", "factory_bpf", nullptr, 0, bpf.c_str()});
    for (const FileSection& s : sections) {
        // Together with the loop start below this covers both kinds of section. A plain one runs
        // from -1 up to 0, a single pass with id -1; rds_dataset with ids = 7 runs from 0 to 6.
        int ids = s.crate ? static_cast<int>(s.ids) : 0;
        for (int id = s.crate ? 0 : -1; id < ids; id++) {
            Instance in{s.file, s.element, id, {}};
            std::istringstream lines(s.elements);
            std::string line;
            while (std::getline(lines, line)) {
                // The first '=' ends the name, so a value could itself contain '='.
                size_t eq = line.find('=');
                if (eq == std::string::npos)
                    continue;
                Element e;
                e.name = forId(line.substr(0, eq), id, true);
                std::string v = line.substr(eq + 1);
                // Splits "file|saved", and each half is expanded on its own. "1|3" gives given = 1
                // and saved = 3. Without a bar, find returns npos, substr takes the whole value
                // and saved becomes a copy of given.
                size_t bar = v.find('|');
                e.given = forId(v.substr(0, bar), id, false);
                e.saved = bar == std::string::npos ? e.given : forId(v.substr(bar + 1), id, false);
                // A bare "?" still needs some text in the file, so 0 is written there. This has to
                // come after saved was copied: saved keeps the "?" that tells expectSaved() to
                // skip the value, and the difference between the two makes publishedOf() skip it
                // too.
                if (e.given == "?")
                    e.given = "0";
                in.elements.push_back(e);
            }
            out.push_back(in);
        }
    }
    return out;
}

// The four files as the table gives them.
std::map<std::string, std::string> filesOf(const std::vector<Instance>& all)
{
    // Collects the bare section text per file first; the XML declaration and the root element are
    // put around each body only after all sections have been appended.
    std::map<std::string, std::string> files;
    std::string openCrate;
    std::string* last = nullptr;
    for (size_t i = 0; i < all.size(); i++) {
        const Instance& in = all[i];
        std::string& f = files[in.file];
        const FileSection* s = nullptr;
        // Looks the table row up again to learn the crate name. The file is compared as well
        // because "platform" occurs in two files. factory_bpf has no row in kSections, so s stays
        // null and it is written as a plain section.
        for (const FileSection& fs : kSections)
            if (in.file == fs.file && in.section == fs.element)
                s = &fs;
        const char* crate = s ? s->crate : nullptr;
        // The crate opens before id 0 and closes below, once the next instance belongs to another
        // section or the list ends. For rds_dataset that is before id 0 and after id 6, where
        // gsm_common follows.
        if (crate && in.id == 0)
            f += std::string("<") + crate + ">";
        f += "<" + in.section + (in.id >= 0 ? " id=\"" + std::to_string(in.id) + "\"" : "") + ">";
        // Values go in without XML escaping, so the table must not use '<' or '&' in them.
        for (const Element& e : in.elements)
            f += "<" + e.name + ">" + e.given + "</" + e.name + ">";
        f += "</" + in.section + ">";
        if (crate && (i + 1 == all.size() || all[i + 1].section != in.section))
            f += std::string("</") + crate + ">";
        last = &f;
    }
    (void)last;
    for (auto& [name, body] : files)
        body = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<vrl>" + body + "</vrl>\n";
    return files;
}

// The elements of one instance of a saved file, in their order.
std::vector<std::pair<std::string, std::string>> savedElements(const std::string& text, const Instance& in)
{
    // Returns name and value pairs in file order, duplicates included. A section that is not found
    // gives an empty list, which expectSaved() then reports as a mismatch of the element names.
    std::vector<std::pair<std::string, std::string>> out;
    // The match is literal, for example <rds_dataset id="3">, so the daemon's spacing and quoting
    // of the tag have to be exactly this.
    std::string open = "<" + in.section + (in.id >= 0 ? " id=\"" + std::to_string(in.id) + "\"" : "") + ">";
    size_t from = text.find(open);
    if (from == std::string::npos)
        return out;
    from += open.size();
    // Searching from the end of the opening tag finds this instance's own closing tag and not an
    // earlier one. If there is none, substr simply runs to the end of the file.
    size_t to = text.find("</" + in.section + ">", from);
    std::string body = text.substr(from, to - from);
    // The first alternative takes <name>text</name>, where \1 forces the closing tag to match the
    // opening one; the second takes <name/>, which yields an empty value. The name is therefore in
    // group 1 or group 3. It is static so that the expression is compiled once and not for every
    // instance.
    static const std::regex element("<([A-Za-z0-9_]+)>([^<]*)</\\1>|<([A-Za-z0-9_]+)/>");
    for (std::sregex_iterator m(body.begin(), body.end(), element), end; m != end; ++m)
        out.emplace_back((*m)[1].matched ? (*m)[1].str() : (*m)[3].str(), (*m)[2].str());
    return out;
}

// The DbPool cell and value an element's row publishes, when it publishes
// the value itself into one cell.
struct Published {
    // section 0 means that there is no single cell to compare; expectPublished() passes over such
    // a result.
    uint32_t section = 0, item = 0, value = 0;
};

// Finds the layout row of an instance and stores its section number in *which. On failure it
// returns nullptr and leaves *which unset, so callers must check the result before they use the
// number.
const XmlSectionDesc* sectionDesc(const Instance& in, uint8_t* which)
{
    for (uint8_t s = 0; s < XS_COUNT; s++) {
        const XmlSectionDesc& d = xmlSection(s);
        // The element name alone is ambiguous for "platform", which both configuration.xml and
        // control_net.xml have. Telling control_net.xml from the rest is enough, since the other
        // three files share no section name in the table.
        bool sameFile = (d.file == XML_FILE_CONTROL_NET) == (in.file == "control_net.xml");
        if (in.section == d.element && sameFile) {
            *which = s;
            return &d;
        }
    }
    return nullptr;
}

Published publishedOf(const Instance& in, const Element& e)
{
    // Stays all zero on every early return below, which means "not comparable" and not "expected
    // to be 0".
    Published p;
    uint8_t s;
    // The order of the tests matters: s is set only once sectionDesc() has succeeded. Left out are
    // elements whose saved text differs from the given one, the equalizer and compressor sets, and
    // the common sets other than id 0. Those are checked through the saved files alone.
    if (!sectionDesc(in, &s) || e.saved != e.given || s == XS_AP_EQUALIZER || s == XS_AP_COMPRESSOR ||
        (s == XS_AP_COMMON && in.id > 0))
        return p;
    size_t n = 0;
    const XmlKey* keys = xmlSectionKeys(s, &n);
    for (size_t k = 0; k < n; k++) {
        const CfgKeyDesc* d = cfgKeyDesc(static_cast<CfgKeyId>(keys[k].key));
        // Turns the position of a key into the two indices of its cell. In a crate the instance id
        // is the outer index, provided the row has more than one outer position, and the key's own
        // index is the inner one. In a plain section the outer index comes from the key's index
        // less indexBase, so index 5 with base 1 gives 4, and the inner index is 0.
        uint32_t outer = in.id >= 0 && d->at.count > 1 ? static_cast<uint32_t>(in.id) : 0;
        uint32_t inner = in.id >= 0 ? keys[k].index : 0;
        if (in.id < 0)
            outer = keys[k].index >= d->indexBase ? keys[k].index - d->indexBase : 0;
        // Asks the key row for the name it gives this position, so that the row is found by the
        // element name from the test's own list. A position without a name is passed over.
        const char* name = d->at.inner > 1 || in.id >= 0 ? cfgPairName(d, outer, inner)
                                                          : cfgElementName(d, keys[k].index);
        if (!name || e.name != name)
            continue;
        // Only a row whose first cell uses the plain step rule and whose second cell is unused
        // puts the value into exactly one cell. For all other rows one expected number would not
        // describe the result.
        const CfgCell& c = d->cells[0];
        if (!c.section || c.rule != CELL_STEP || d->cells[1].section)
            return p;
        // The number expected in the cell, always as 32 bits. Signed forms are sign-extended, so
        // "-30" is compared as 4294967266, whatever the width of the form.
        uint32_t v;
        switch (keys[k].form) {
        case XF_ENUM: v = xmlEnumValue(keys[k].enumTable, e.given.c_str()); break;
        case XF_IPV4: v = inet_addr(e.given.c_str()); break;
        case XF_U8: v = static_cast<uint8_t>(strtoul(e.given.c_str(), nullptr, 10)); break;
        case XF_U16: v = static_cast<uint16_t>(strtoul(e.given.c_str(), nullptr, 10)); break;
        case XF_U32: v = static_cast<uint32_t>(strtoul(e.given.c_str(), nullptr, 10)); break;
        case XF_S8: case XF_S16: case XF_S32: v = static_cast<uint32_t>(strtol(e.given.c_str(), nullptr, 10)); break;
        // Other forms have no single number to compare, so the element is skipped here and checked
        // in the files only.
        default: return p;
        }
        if (c.conv == CONV_HOST_ORDER)
            v = ntohl(v);
        else if (c.conv != CONV_VALUE && c.conv != CONV_STORED)
            return p;
        // With id 3 and inner index 2 the item is c.item + 3 * itemStep + 2 * innerStep, while the
        // section moves with the outer index only.
        p.section = c.section + outer * c.sectionStep;
        p.item = c.item + outer * c.itemStep + inner * c.innerStep;
        p.value = v;
        return p;
    }
    return p;
}

// Fixture that holds one client socket to the running daemon and compares its files and DbPool
// cells with a list of instances. A test that restarts the daemon closes fd, sets it to -1, calls
// stop() and then boot() again on the same sandbox.
class SettingsRoundTrip : public DaemonSandboxTest {
protected:
    // The client socket belongs to this class and is closed before the base class tears down the
    // sandbox.
    void TearDown() override
    {
        if (fd >= 0)
            close(fd);
        DaemonSandboxTest::TearDown();
    }

    // Returns false only if the daemon does not become ready. Trouble with the namespace or the
    // client socket is recorded as a test failure, but still returns true.
    bool boot()
    {
        if (!startReady())
            return false;
        // Must come before the socket is opened: on Linux a socket stays in the network namespace
        // it was created in, so one opened earlier would not be in the daemon's.
        EXPECT_TRUE(enterNetNamespaceOf(pid));
        if (fd >= 0)
            close(fd);
        // Linux process ids stay below 0x400000, so the OR only adds a bit above them and the port
        // stays distinct per test process. Process id 1234 gives 0x4004D2. A second boot() uses
        // the same number again.
        port = static_cast<uint32_t>(getpid()) | 0x400000u;
        fd = dipcClientOpen(port);
        EXPECT_GE(fd, 0);
        return true;
    }

    // Writes one element over the table path and hands back the status: the tests below expect 0
    // for a value that is taken and 11 for one that is refused.
    int64_t write(uint32_t table, uint32_t element, uint32_t value)
    {
        return DipcClient{fd, port}.writeElement(table, element, value);
    }

    std::string conf(const std::string& name) const { return file("/mnt/ubi0/conf/" + name); }

    // A whole save holds `mark`: configuration.xml, the first file a save
    // writes, holds it, and the other three were written after it.
    bool savedWith(const std::string& mark) const
    {
        // The mark has to be text the previous save did not contain; otherwise the old file would
        // already satisfy this test.
        if (conf("configuration.xml").find(mark) == std::string::npos)
            return false;
        // Modification time in nanoseconds, because files of one save can fall within the same
        // second. A missing file counts as 0, older than configuration.xml, so the save is not yet
        // seen as complete.
        auto mtime = [&](const char* f) {
            struct stat s{};
            if (stat((root + "/mnt/ubi0/conf/" + f).c_str(), &s) != 0)
                return int64_t{0};
            return static_cast<int64_t>(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec;
        };
        int64_t first = mtime("configuration.xml");
        // Equal times are accepted: files written in quick succession can share a timestamp, and
        // configuration.xml is compared with itself here.
        for (const char* f : kConfFileNames)
            if (mtime(f) < first)
                return false;
        return true;
    }

    // Every element of every instance in the saved files, in its order; the
    // four files well-formed for xmllint.
    void expectSaved(const std::vector<Instance>& all, const std::string& when)
    {
        // Needs xmllint on the path of the shell; if it cannot be run, system() returns non-zero
        // and the check fails.
        for (const char* f : kConfFileNames) {
            std::string cmd = "xmllint --noout " + root + "/mnt/ubi0/conf/" + f + " 2>&1";
            EXPECT_EQ(system(cmd.c_str()), 0) << when << ": " << f;
        }
        std::map<std::string, std::string> text;
        for (const char* f : kConfFileNames)
            text[f] = conf(f);
        for (const Instance& in : all) {
            auto saved = savedElements(text[in.file], in);
            // The names are compared as an ordered list, so a missing, extra, repeated or moved
            // element fails. Elements marked "-" must be absent, while those marked "?" must be
            // present with any value. For the global section, four of its nine names are expected.
            std::vector<std::string> names, expected;
            for (const Element& e : in.elements)
                if (e.saved != "-")
                    names.push_back(e.name);
            std::vector<std::string> got;
            for (auto& [n, v] : saved)
                got.push_back(n);
            EXPECT_EQ(got, names) << when << ": the elements of " << in.file << " " << in.section << " " << in.id;
            // Keyed by name, so a name that occurs twice, such as UECP_Encoder_addr_1, is compared
            // through one value and both table lines must agree. A name missing from the save
            // reads as an empty string below and fails there.
            std::map<std::string, std::string> values(saved.begin(), saved.end());
            for (const Element& e : in.elements) {
                if (e.saved == "-" || e.saved == "?")
                    continue;
                EXPECT_EQ(values[e.name], e.saved) << when << ": " << in.file << " " << in.section << " id "
                                                   << in.id << " " << e.name;
            }
        }
    }

    void expectPublished(const std::vector<Instance>& all, const std::string& when)
    {
        // Counts the elements that were really compared. publishedOf() skips silently, so without
        // the lower bound at the end a lookup that matched nothing would let the test pass.
        size_t checked = 0;
        for (const Instance& in : all)
            for (const Element& e : in.elements) {
                Published p = publishedOf(in, e);
                if (!p.section)
                    continue;
                checked++;
                EXPECT_EQ(cell(p.section, p.item), p.value)
                    << when << ": " << in.section << " id " << in.id << " " << e.name << " in (" << p.section
                    << ", " << p.item << ")";
            }
        EXPECT_GT(checked, 300u);
    }

    // -1 means no open client. Whoever closes it must also reset it, or boot() and TearDown()
    // would close the same number a second time.
    int fd = -1;
    uint32_t port = 0;
};

// The saved files change after the trigger below: the web refresh time
// written over the table path, which also starts the save countdown.
void setSaved(std::vector<Instance>& all, const std::string& name, const std::string& value)
{
    // Changes only saved and leaves given alone, in every instance that has the name. From then on
    // publishedOf() skips the element because the two differ, so its cell has to be checked
    // separately.
    for (Instance& in : all)
        for (Element& e : in.elements)
            if (e.name == name)
                e.saved = value;
}

TEST_F(SettingsRoundTrip, EveryElementOfTheFourFilesSurvivesASaveAndARestart)
{
    // One list serves both as the source of the files and as the expectation for every later
    // comparison.
    std::vector<Instance> all = instances();
    std::string dir = root + "/mnt/ubi0/conf/";
    // The files have to be in place before boot(), since the daemon loads them while it starts.
    ASSERT_EQ(system(("mkdir -p " + dir + "rds").c_str()), 0);
    for (auto& [name, body] : filesOf(all))
        std::ofstream(dir + name, std::ios::binary) << body;

    if (!boot())
        GTEST_SKIP() << "no namespaces for the daemon";
    // The cells alone would not tell a refused value from a skipped one, so the daemon's log is
    // searched for failed files and refused values as well.
    std::string book = file("/mnt/ubi0/log/VRL_Book.log");
    EXPECT_EQ(book.find(" FAILED\n"), std::string::npos) << "every file loads:\n" << book;
    EXPECT_EQ(book.find("refused, the value held is kept"), std::string::npos) << "every value is taken:\n" << book;
    expectPublished(all, "loaded");

    // The daemon's own save, after a change over the table path.
    EXPECT_EQ(write(43, 9, 21), 0);
    setSaved(all, "Webs_refresh_time", "21");
    // An ASSERT, because the comparisons after it would otherwise read an old or half-finished
    // save.
    ASSERT_TRUE(waitUntil([&] { return savedWith("<Webs_refresh_time>21<"); }));
    expectSaved(all, "saved");

    // A restart on the same sandbox loads what was saved.
    close(fd);
    fd = -1;
    stop();
    // Remembers the log as it was when the first run ended, so that messages of the second run can
    // be told apart from it.
    std::string before = file("/mnt/ubi0/log/VRL_Book.log");
    ASSERT_TRUE(boot());
    book = file("/mnt/ubi0/log/VRL_Book.log");
    // The old part is cut off only if the log still begins with it, that is, if the second run
    // appended to it. If the log was started anew, all of it belongs to the second run and is
    // searched whole.
    if (book.size() > before.size() && book.compare(0, before.size(), before) == 0)
        book = book.substr(before.size());
    EXPECT_EQ(book.find(" FAILED\n"), std::string::npos) << "every saved file loads:\n" << book;
    expectPublished(all, "restarted");
    // expectPublished() no longer covers this element after setSaved(), as its saved value 21
    // differs from the given 20, so its cell is checked here.
    EXPECT_EQ(cell(43, 9), 21u);
    // Another new value makes the restarted daemon save again and lets savedWith() tell this save
    // from the last one. It shows that values loaded from the daemon's own files are written back
    // unchanged.
    EXPECT_EQ(write(43, 9, 22), 0);
    setSaved(all, "Webs_refresh_time", "22");
    ASSERT_TRUE(waitUntil([&] { return savedWith("<Webs_refresh_time>22<"); }));
    expectSaved(all, "saved again");
}

// A value a checked element takes but the files have no text for is
// refused with 11 and changes nothing; the values the files hold are saved
// and come back after a restart.
TEST_F(SettingsRoundTrip, TableWritesTheFilesCannotHoldAreRefusedAndTheOthersSurviveARestart)
{
    if (!boot())
        GTEST_SKIP() << "no namespaces for the daemon";
    // A backup input, so that the input switching keeps a secondary selection.
    ASSERT_EQ(write(11, 15, 1), 0);
    // refused is a value without a text in the files, held is one that has a text, and savedAs is
    // how held must appear in the named file.
    struct Case {
        uint32_t element, refused, held;
        const char* file;
        std::string savedAs;
    } cases[] = {
        {25, 2, 1, "configuration.xml", "<input_selection>Secondary</input_selection>"},
        {26, 2, 0, "configuration_factory.xml", "<input_rx>Demod_FM</input_rx>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("(11, " + std::to_string(c.element) + ")");
        // The cell must not already contain held, or the accepted write below would prove nothing.
        // For element 25, writing 2 returns 11 and leaves the cell as it was; writing 1 then
        // returns 0 and the cell reads 1.
        uint32_t before = cell(11, c.element);
        EXPECT_NE(before, c.held);
        EXPECT_EQ(write(11, c.element, c.refused), 11);
        EXPECT_EQ(cell(11, c.element), before);
        EXPECT_EQ(write(11, c.element, c.held), 0);
        EXPECT_EQ(cell(11, c.element), c.held);
    }
    // The two accepted writes may reach the disk in different saves, so this polls until both
    // texts are there and the other files are no older than configuration.xml. On a timeout both
    // files are printed.
    ASSERT_TRUE(waitUntil([&] {
        for (const Case& c : cases)
            if (conf(c.file).find(c.savedAs) == std::string::npos)
                return false;
        return savedWith(cases[0].savedAs);
    })) << conf("configuration.xml") << conf("configuration_factory.xml");

    close(fd);
    fd = -1;
    stop();
    ASSERT_TRUE(boot());
    // After the restart the held values must come from the files, and the refusal must work the
    // same on a loaded value: the write returns 11 and the cell keeps it.
    for (const Case& c : cases) {
        EXPECT_EQ(cell(11, c.element), c.held) << "(11, " << c.element << ") after the restart";
        EXPECT_EQ(write(11, c.element, c.refused), 11);
        EXPECT_EQ(cell(11, c.element), c.held);
    }
}

} // namespace

// Page variables: the board's identity, its ISDN line states and the
// configuration store, by name.
//
// Configuration values and key names are anybody's text once a post has
// stored them, and the boot loader's board_version is the flash's: they go
// into pages HTML-escaped.  Keys beginning with "$" are the system's
// secret records and read empty.  The state texts (with their <BR>) and
// the fixed identity texts go in as they are.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "isdn/lapd/lapd.h"
#include "isdn/layer1/pril1.h"
#include "main/gw_board.h"
#include "services/bootenv.h"
#include "services/config_keys.h"
#include "services/config_store.h"
#include "services/print_lines.h"
#include "web/app/web_app.h"
#include "web/app/web_pages.h"

namespace {

constexpr char kCfgParamName[] = "CFGPARAMNAME";
constexpr int kBoardPri = 1;
constexpr int kBoardBri = 4;

using Fill = void (*)(char *value);

void Empty(char *) {}
void Password(char *v) {
    char pw[webapp::kConfigRoom];
    if (ConfigGetParam(cfgkey::PWVAL, pw, sizeof pw) == CONFIG_OK && pw[0]) strcpy(v, "Y");
}
void SysUpTime(char *v) { snprintf(v, HTTP_SUBST_VALUE_LEN, "%.*s", static_cast<int>(sizeof sysupstring), sysupstring); }
void ConnStatus(char *v) { strcpy(v, "Up"); }
void SwRevision(char *v) {
    snprintf(v, HTTP_SUBST_VALUE_LEN, "%.*s - %.*s", static_cast<int>(sizeof g_ascVersion), g_ascVersion,
             static_cast<int>(sizeof g_ascLastUpdateDate), g_ascLastUpdateDate);
}
void BootVersion(char *v) {
    char name[] = "board_version";
    char text[BOOTENV_VALUE_MAX];
    mt_printf("THIS GW IS %d\r\n", ISDN_Board_ID_Type);
    if (getbootenv(name, text, -1) == 0)
        webapp::HtmlEscape(text, v, HTTP_SUBST_VALUE_LEN);
    else
        strcpy(v, "N/A");
}
void BoardIssue(char *v) { snprintf(v, HTTP_SUBST_VALUE_LEN, "%d", g_oBoardIssue); }
void UtilName(char *v) { snprintf(v, HTTP_SUBST_VALUE_LEN, "%.*s", static_cast<int>(sizeof g_UTIL_NAME), g_UTIL_NAME); }
void LineType(char *v) {
    const bool isdn = ISDN_Board_ID_Type == kBoardPri || ISDN_Board_ID_Type == kBoardBri;
    strcpy(v, isdn ? "ISDN" : "NOT_ISDN");
    mt_printf("THIS GW IS %s\r\n", v);
}
void L1State(char *v) { LAYER1_GetState(v); }
void L2State(char *v) { LAYER2_GetState(v); }
void L3LineA(char *v) { LAYER3_GetState(1, 10, v); }
void L3LineB(char *v) {
    if (ISDN_Board_ID_Type == kBoardPri) LAYER3_GetState(11, 20, v);
}
void L3LineC(char *v) {
    if (ISDN_Board_ID_Type != kBoardPri) return;
    const bool eu = strncmp(g_ISDN_MODE_NAME, "PRI(EU)", sizeof g_ISDN_MODE_NAME) == 0;
    LAYER3_GetState(21, eu ? 30 : 23, v);
}

const struct {
    const char *name;
    Fill fill;
} kVariables[] = {
    {".PASSWORD", Password},      {"APPSWVERSION", Empty},    {"ROMAVERSION", Empty},   {"ROMBVERSION", Empty},
    {"ROMATYPE", Empty},          {"ROMBTYPE", Empty},        {"MAC", Empty},           {"SYSUPTIME", SysUpTime},
    {"IF0CONNSTATUS", ConnStatus}, {"SWREVISION", SwRevision}, {"BOOTVER", BootVersion}, {"BDISSUE", BoardIssue},
    {"UTILNAME", UtilName},       {"GWPORTTYPE", UtilName},   {"GWLINETYPE", LineType}, {"L1STATE", L1State},
    {"L2STATE", L2State},         {"L3STATELINEA", L3LineA},  {"L3STATELINEB", L3LineB}, {"L3STATELINEC", L3LineC},
};

// "CFGPARAMNAME" and a decimal number n >= 1: the n-th key's name.
bool ParamName(const char *name, char *v) {
    if (strncmp(name, kCfgParamName, sizeof kCfgParamName - 1) != 0) return false;
    const char *digits = name + sizeof kCfgParamName - 1;
    if (!digits[0] || strspn(digits, "0123456789") != strlen(digits) || strlen(digits) > 9) return false;
    char key[webapp::kConfigRoom];
    if (ConfigGetParamName(atoi(digits), key, sizeof key) == CONFIG_OK) webapp::HtmlEscape(key, v, HTTP_SUBST_VALUE_LEN);
    return true;
}

void ConfigValue(const char *name, char *v) {
    char value[webapp::kConfigRoom];
    if (name[0] == '$' || ConfigGetParam(name, value, sizeof value) != CONFIG_OK) return;
    webapp::HtmlEscape(value, v, HTTP_SUBST_VALUE_LEN);
}

}  // namespace

extern "C" int DefaultWebSubstCallback(HttpSubstVar *var) {
    char *v = var->achValue;
    v[0] = '\0';
    for (const auto &e : kVariables)
        if (!strcmp(var->pchVarName, e.name)) {
            e.fill(v);
            return 1;
        }
    if (!ParamName(var->pchVarName, v)) ConfigValue(var->pchVarName, v);
    return 1;
}

namespace webapp {

void HtmlEscape(const char *in, char *out, size_t size) {
    size_t used = 0;
    for (; *in; ++in) {
        char one[2] = {*in, '\0'};
        const char *piece = one;
        switch (*in) {
        case '&': piece = "&amp;"; break;
        case '<': piece = "&lt;"; break;
        case '>': piece = "&gt;"; break;
        case '"': piece = "&quot;"; break;
        case '\'': piece = "&#39;"; break;
        default: break;
        }
        const size_t n = strlen(piece);
        if (used + n + 1 > size) break;
        memcpy(out + used, piece, n);
        used += n;
    }
    if (size) out[used] = '\0';
}

}  // namespace webapp

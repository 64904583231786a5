/*
 * Link-time stand-ins for libcurl's optional back-ends in the static build.
 *
 * Debian's libcurl.a is built with GSSAPI (Negotiate/SPNEGO and SOCKS5-GSSAPI
 * authentication), LDAP and RTMP support. Their static archives are either
 * missing (no static Kerberos) or drag in long dependency chains (SASL with
 * its database plug-ins; GnuTLS, nettle and GMP), so the static executable
 * defines the handful of entry points libcurl refers to here instead.
 *
 * None of them is reachable: the HTTP transport restricts every handle to
 * http and https (requests and redirects), never asks for Negotiate
 * authentication and disables proxies. Should a code path reach one anyway,
 * every call fails the way the real library reports "not available", so
 * libcurl returns an error for that transfer instead of crashing.
 *
 * The Kerberos and LDAP prototypes come from their Debian headers so the
 * compiler checks these definitions against them. librtmp's development
 * package pulls in the GnuTLS, nettle and GMP development packages, so its
 * few functions are declared below with librtmp's own prototypes.
 */

#include <stddef.h>

#include <gssapi/gssapi.h>
#include <lber.h>
#include <ldap.h>

/* ---- GSSAPI ------------------------------------------------------------- */

static gss_OID_desc unavailable_oid = {0, NULL};
gss_OID GSS_C_NT_HOSTBASED_SERVICE = &unavailable_oid;

static OM_uint32 gss_unavailable(OM_uint32* minor_status) {
  if (minor_status) *minor_status = 0;
  return GSS_S_UNAVAILABLE;
}

OM_uint32 KRB5_CALLCONV gss_init_sec_context(
    OM_uint32* minor_status, gss_cred_id_t claimant_cred_handle, gss_ctx_id_t* context_handle,
    gss_name_t target_name, gss_OID mech_type, OM_uint32 req_flags, OM_uint32 time_req,
    gss_channel_bindings_t input_chan_bindings, gss_buffer_t input_token, gss_OID* actual_mech_type,
    gss_buffer_t output_token, OM_uint32* ret_flags, OM_uint32* time_rec) {
  return gss_unavailable(minor_status);
}

OM_uint32 KRB5_CALLCONV gss_delete_sec_context(OM_uint32* minor_status,
                                               gss_ctx_id_t* context_handle,
                                               gss_buffer_t output_token) {
  return gss_unavailable(minor_status);
}

OM_uint32 KRB5_CALLCONV gss_import_name(OM_uint32* minor_status, gss_buffer_t input_name_buffer,
                                        gss_OID input_name_type, gss_name_t* output_name) {
  return gss_unavailable(minor_status);
}

OM_uint32 KRB5_CALLCONV gss_display_name(OM_uint32* minor_status, gss_name_t input_name,
                                         gss_buffer_t output_name_buffer,
                                         gss_OID* output_name_type) {
  return gss_unavailable(minor_status);
}

OM_uint32 KRB5_CALLCONV gss_display_status(OM_uint32* minor_status, OM_uint32 status_value,
                                           int status_type, gss_OID mech_type,
                                           OM_uint32* message_context, gss_buffer_t status_string) {
  return gss_unavailable(minor_status);
}

OM_uint32 KRB5_CALLCONV gss_inquire_context(OM_uint32* minor_status, gss_ctx_id_t context_handle,
                                            gss_name_t* src_name, gss_name_t* targ_name,
                                            OM_uint32* lifetime_rec, gss_OID* mech_type,
                                            OM_uint32* ctx_flags, int* locally_initiated,
                                            int* open) {
  return gss_unavailable(minor_status);
}

/* Nothing is ever allocated by these stand-ins, so there is nothing to release. */
OM_uint32 KRB5_CALLCONV gss_release_buffer(OM_uint32* minor_status, gss_buffer_t buffer) {
  return gss_unavailable(minor_status);
}

OM_uint32 KRB5_CALLCONV gss_release_name(OM_uint32* minor_status, gss_name_t* input_name) {
  return gss_unavailable(minor_status);
}

OM_uint32 KRB5_CALLCONV gss_wrap(OM_uint32* minor_status, gss_ctx_id_t context_handle,
                                 int conf_req_flag, gss_qop_t qop_req,
                                 gss_buffer_t input_message_buffer, int* conf_state,
                                 gss_buffer_t output_message_buffer) {
  return gss_unavailable(minor_status);
}

OM_uint32 KRB5_CALLCONV gss_unwrap(OM_uint32* minor_status, gss_ctx_id_t context_handle,
                                   gss_buffer_t input_message_buffer,
                                   gss_buffer_t output_message_buffer, int* conf_state,
                                   gss_qop_t* qop_state) {
  return gss_unavailable(minor_status);
}

/* ---- LDAP and BER --------------------------------------------------------- */

/* Private libldap entry points that libcurl declares itself. */
int ldap_pvt_url_scheme2proto(const char* scheme);
int ldap_init_fd(ber_socket_t fd, int proto, const char* url, LDAP** ldp);

int ldap_pvt_url_scheme2proto(const char* scheme) {
  return -1;
}

int ldap_init_fd(ber_socket_t fd, int proto, const char* url, LDAP** ldp) {
  if (ldp) *ldp = NULL;
  return LDAP_NOT_SUPPORTED;
}

int ldap_url_parse(LDAP_CONST char* url, LDAPURLDesc** ludpp) {
  if (ludpp) *ludpp = NULL;
  return LDAP_URL_ERR_BADSCHEME;
}

void ldap_free_urldesc(LDAPURLDesc* ludp) {}

char* ldap_err2string(int err) {
  static char message[] = "LDAP is not supported by this build";
  return message;
}

int ldap_get_option(LDAP* ld, int option, void* outvalue) {
  return LDAP_OPT_ERROR;
}

int ldap_set_option(LDAP* ld, int option, LDAP_CONST void* invalue) {
  return LDAP_OPT_ERROR;
}

int ldap_start_tls(LDAP* ld, LDAPControl** serverctrls, LDAPControl** clientctrls, int* msgidp) {
  return LDAP_NOT_SUPPORTED;
}

int ldap_sasl_bind(LDAP* ld, LDAP_CONST char* dn, LDAP_CONST char* mechanism, struct berval* cred,
                   LDAPControl** serverctrls, LDAPControl** clientctrls, int* msgidp) {
  return LDAP_NOT_SUPPORTED;
}

int ldap_parse_sasl_bind_result(LDAP* ld, LDAPMessage* res, struct berval** servercredp,
                                int freeit) {
  return LDAP_NOT_SUPPORTED;
}

int ldap_search_ext(LDAP* ld, LDAP_CONST char* base, int scope, LDAP_CONST char* filter,
                    char** attrs, int attrsonly, LDAPControl** serverctrls,
                    LDAPControl** clientctrls, struct timeval* timeout, int sizelimit,
                    int* msgidp) {
  return LDAP_NOT_SUPPORTED;
}

int ldap_result(LDAP* ld, int msgid, int all, struct timeval* timeout, LDAPMessage** result) {
  if (result) *result = NULL;
  return -1;
}

int ldap_parse_result(LDAP* ld, LDAPMessage* res, int* errcodep, char** matcheddnp, char** diagmsgp,
                      char*** referralsp, LDAPControl*** serverctrls, int freeit) {
  return LDAP_NOT_SUPPORTED;
}

int ldap_msgtype(LDAPMessage* lm) {
  return -1;
}

int ldap_msgfree(LDAPMessage* lm) {
  return -1;
}

int ldap_get_dn_ber(LDAP* ld, LDAPMessage* e, BerElement** berout, struct berval* dn) {
  return LDAP_NOT_SUPPORTED;
}

int ldap_get_attribute_ber(LDAP* ld, LDAPMessage* e, BerElement* ber, struct berval* attr,
                           struct berval** vals) {
  return LDAP_NOT_SUPPORTED;
}

int ldap_abandon_ext(LDAP* ld, int msgid, LDAPControl** serverctrls, LDAPControl** clientctrls) {
  return LDAP_NOT_SUPPORTED;
}

int ldap_unbind_ext(LDAP* ld, LDAPControl** serverctrls, LDAPControl** clientctrls) {
  return LDAP_NOT_SUPPORTED;
}

void ldap_memfree(void* p) {}

void ber_memfree(void* p) {}

void ber_bvfree(struct berval* bv) {}

void ber_free(BerElement* ber, int freebuf) {}

int ber_sockbuf_add_io(Sockbuf* sb, Sockbuf_IO* sbio, int layer, void* arg) {
  return -1;
}

/* ---- RTMP ------------------------------------------------------------------ */

/* librtmp's prototypes; the structures stay opaque because nothing here looks inside. */
typedef struct RTMP RTMP;
typedef struct RTMPPacket RTMPPacket;

RTMP* RTMP_Alloc(void);
void RTMP_Init(RTMP* r);
void RTMP_Free(RTMP* r);
void RTMP_Close(RTMP* r);
int RTMP_SetupURL(RTMP* r, char* url);
void RTMP_SetBufferMS(RTMP* r, int size);
int RTMP_Connect1(RTMP* r, RTMPPacket* cp);
int RTMP_ConnectStream(RTMP* r, int seekTime);
int RTMP_Read(RTMP* r, char* buf, int size);
int RTMP_Write(RTMP* r, const char* buf, int size);

/* libcurl treats a null handle as out of memory and stops there. */
RTMP* RTMP_Alloc(void) {
  return NULL;
}
void RTMP_Init(RTMP* r) {}
void RTMP_Free(RTMP* r) {}
void RTMP_Close(RTMP* r) {}
int RTMP_SetupURL(RTMP* r, char* url) {
  return 0;
}
void RTMP_SetBufferMS(RTMP* r, int size) {}
int RTMP_Connect1(RTMP* r, RTMPPacket* cp) {
  return 0;
}
int RTMP_ConnectStream(RTMP* r, int seekTime) {
  return 0;
}
int RTMP_Read(RTMP* r, char* buf, int size) {
  return -1;
}
int RTMP_Write(RTMP* r, const char* buf, int size) {
  return -1;
}

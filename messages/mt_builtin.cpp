// The library's built-in message types, in creation order: number, name, log type table
// and grammar. Each grammar word carries the field's label as a comment.
#include "messages/mt.h"

namespace plex::msg {

namespace {

// These four aliases let the rows below write the bare enumerator: LogKind is a scoped enum, so
// its names are not visible without the LogKind:: prefix. This one is -1, outside the 0 to 2 range
// of the other three, so code that uses the kind as an index has to test for it first. It is
// chosen row by row and not by name prefix: grp_member_down_call has it, while its partner
// grp_member_down_result is kInternal.
constexpr LogKind kNone = LogKind::kNone;
// Value 0, so a zero-initialised LogKind reads as this kind and not as kNone. The rows that carry
// it are not adjacent: one run goes from boolean_data to var_get_value_result, and the jms_ rows
// near the end of the table form another. A scan for this kind therefore cannot stop at the first
// row of a different kind.
constexpr LogKind kData = LogKind::kData;
// Value 1. Its rows form a single run, from info to object_data, but the numbers inside that run
// have gaps: -51 is followed by -54. Test the row's log field to recognise the kind, not a range
// of numbers.
constexpr LogKind kStatus = LogKind::kStatus;
// Value 2, carried by the bulk of the table. The number does not imply it: encrypt_message at -900
// and properties at -801 are kInternal, while jms_stream at -910 is kData. A new row has to state
// its kind explicitly.
constexpr LogKind kInternal = LogKind::kInternal;

constexpr BuiltinType kRows[] = {
    {-1, "_connect_result_66", kInternal,
     "bool /* status */ "
     "str /* info */ "
     "str /* default_subject_prefix */"},
    {-2, "_connect_call_66", kInternal,
     "id /* project */ "
     "str /* ident */ "
     "int2 /* disconnect_mode */ "
     "str_array /* init_subjects_to_subscribe */"},
    {-81, "connect_call_74", kInternal,
     "id /* project */ "
     "str /* ident */ "
     "int2 /* disconnect_mode */ "
     "str_array /* init_subjects_to_subscribe */ "
     "int4_array /* load balancing override */ "
     "int4 /* client flags */ "
     "str /* user credentials */"},
    {-80, "connect_result_74", kInternal,
     "bool /* status */ "
     "str /* info */ "
     "str /* default_subject_prefix */"},
    {-74, "connect_result", kInternal,
     "bool /* status */ "
     "str /* info */ "
     "str /* default_subject_prefix */"},
    {-75, "connect_call", kInternal,
     "id /* project */ "
     "str /* ident */ "
     "int2 /* disconnect_mode */ "
     "str_array /* init_subjects_to_subscribe */ "
     "int4_array /* lboverride for each subject */"},
    {-82, "client_connect_result", kInternal, "str /* ident */ int4 /* result_code */"},
    {-83, "client_connect_call", kInternal, "str /* ident */"},
    {-84, "client_open_result", kInternal,
     "int4 /* result code */ str /* default subject prefix */"},
    {-85, "client_open_call", kInternal,
     "int4 /* auth policy id */ "
     "binary /* auth data */ "
     "str /* usid */ "
     "id /* project */ "
     "int4 /* capability bits */ "
     "int2 /* disconnect mode */"},
    {-86, "client_auth_challenge_result", kInternal,
     "int4 /* result code */ "
     "int4 /* auth policy id */ "
     "binary /* auth data */"},
    {-87, "client_auth_challenge_call", kInternal,
     "int4 /* auth policy id */ binary /* auth data */"},
    {-11600, "batch_subject_set_subscribe_result", kInternal,
     "str_array /* subject list */ "
     "int4_array /* lb override list */ "
     "bool /* subscribe/unsubscribe flag */ "
     "int4_array /* result list */"},
    {-11601, "batch_subject_set_subscribe", kInternal,
     "str_array /* subject list */ "
     "int4_array /* lb override list */ "
     "bool /* subscribe/unsubscribe flag */"},
    {-4, "server_stop_call", kInternal, "int4 /* stop_type */"},
    {-3, "server_stop_result", kInternal, "str /* message */"},
    {-5, "disconnect", kInternal, "int2 /* disconnect_mode */"},
    {-88, "client_close_result", kInternal, "int4 /* result_code */"},
    {-89, "client_close_call", kInternal, "int2 /* disconnect_mode */"},
    {-90, "grp_connect_call", kInternal,
     "str /* ident */ "
     "str /* name */ "
     "int4 /* 1/4 id */ "
     "int4 /* 2/4 id */ "
     "int4 /* 3/4 id */ "
     "int4 /* 4/4 id */ "
     "int4 /* weight */"},
    {-91, "grp_connect_result", kInternal, "str /* ident */ int4 /* result_code */"},
    {-97, "grp_down", kInternal, "str /* name */"},
    {-92, "grp_member_up", kNone,
     "str /* group */ "
     "int4 /* member id */ "
     "int4 /* type - client or server */ "
     "msg /* CONNECT_CALL */"},
    {-11603, "grp_member_up_call", kNone,
     "str /* group */ "
     "int4 /* member id */ "
     "int4 /* type - client or server */ "
     "msg /* PEER_INFO */"},
    {-11602, "grp_member_up_result", kNone,
     "str /* group */ int4 /* member id */ int4 /* result_code */"},
    {-93, "grp_member_down", kNone, "int4 /* member id */"},
    {-11605, "grp_member_down_call", kNone, "int4 /* member id */"},
    {-11604, "grp_member_down_result", kInternal, "int4 /* member id */ int4 /* result_code */"},
    {-96, "grp_peer_info", kInternal,
     "str /* usid */ "
     "str /* node */ "
     "str /* user id */ "
     "str /* arch */ "
     "int2 /* version */ "
     "int4 /* pid */"},
    {-94, "grp_member_peer_info_77", kInternal,
     "str /* ident */ "
     "str /* usid */ "
     "str /* node */ "
     "str /* user id */ "
     "str /* arch */ "
     "int2 /* version */ "
     "int4 /* pid */"},
    {-95, "grp_member_peer_info", kInternal,
     "str /* ident */ "
     "str /* usid */ "
     "str /* node */ "
     "str /* addr */ "
     "str /* user id */ "
     "str /* arch */ "
     "int2 /* version */ "
     "int4 /* pid */"},
    {-98, "grp_set_threshold", kInternal, "int4 /* threshold */"},
    {-99, "grp_stop_zbgms", kInternal, "/* empty */"},
    {-10, "conn_init", kInternal,
     "id /* unique_subject */ "
     "id /* node */ "
     "id /* user */ "
     "int4 /* pid */ "
     "id /* arch */"},
    {-11, "gmd_ack", kInternal, "int4 /* seq_num */"},
    {-12, "gmd_nack", kInternal,
     "int4 /* seq_num */ "
     "str /* failed_proc_name */ "
     "int4 /* err_num */"},
    {-13, "gmd_failure", kInternal,
     "msg /* undelivered_msg */ "
     "str /* failed_proc_name */ "
     "int4 /* err_num */ "
     "real8 /* send_time */"},
    {-14, "gmd_delete", kInternal, "int4 /* seq_num */"},
    {-15, "gmd_status_result", kInternal,
     "int4 /* seq_num */ "
     "str_array /* success_client_names */ "
     "str_array /* failure_client_names */ "
     "str_array /* pending_client_names */"},
    {-16, "gmd_status_call", kInternal, "int4 /* seq_num */"},
    {-77, "gmd_init_result", kInternal, "str /* subject name */"},
    {-78, "gmd_init_call", kInternal, "str /* subject name */"},
    {-18, "keep_alive_result", kInternal, "/* empty */"},
    {-19, "keep_alive_call", kInternal, "/* empty */"},
    {-20, "boolean_data", kData, "{ id bool }"},
    {-21, "enum_data", kData, "{ id id }"},
    {-22, "numeric_data", kData, "{ id real8 }"},
    {-23, "string_data", kData, "{ id str }"},
    {-24, "history_boolean_data", kData, "real8 { id bool }"},
    {-25, "history_enum_data", kData, "real8 { id id }"},
    {-26, "history_numeric_data", kData, "real8 { id real8 }"},
    {-27, "history_string_data", kData, "real8 { id str }"},
    {-28, "end_of_frame", kData, "/* empty */"},
    {-29, "time", kData, "real8"},
    {-30, "control", kData, "str"},
    {-32, "var_get_value_call", kData, "str_array"},
    {-31, "var_get_value_result", kData, "verbose"},
    {-40, "info", kStatus, "str"},
    {-41, "alert", kStatus, "id str"},
    {-42, "cancel_alert", kStatus, "id str"},
    {-43, "warning", kStatus, "id str"},
    {-44, "cancel_warning", kStatus, "id str"},
    {-45, "obj_fg", kStatus, "id id"},
    {-46, "obj_bg", kStatus, "id id"},
    {-47, "var_fg", kStatus, "id id"},
    {-48, "var_bg", kStatus, "id id"},
    {-49, "popup", kStatus, "id"},
    {-50, "popdown", kStatus, "id"},
    {-51, "view_data", kStatus, "id binary"},
    {-54, "object_data", kStatus, "verbose"},
    {-70, "_subject_set_subscribe_66", kInternal, "id /* subject */ bool /* subscribe_flag */"},
    {-76, "subject_set_subscribe", kInternal,
     "id /* subject */ "
     "bool /* subscribe_flag */ "
     "bool /* load balancing on/off */"},
    {-73, "subject_retrieve", kInternal, "id /* subject */"},
    {-79, "any_message", kInternal, "verbose /* verbose */"},
    {-400, "mon_project_names_set_watch", kInternal, "bool /* watch_status */"},
    {-401, "mon_project_names_status", kInternal,
     "str_array /* project_names */ "
     "str /* created_project */ "
     "str /* destroyed_project */"},
    {-402, "mon_client_names_set_watch", kInternal, "bool /* watch_status */"},
    {-403, "mon_client_names_status", kInternal,
     "str_array /* client_names */ "
     "str_array /* client_info_strs */ "
     "str_array /* server_names */ "
     "str /* created_client */ "
     "str /* destroyed_client */"},
    {-404, "mon_server_names_set_watch", kInternal, "bool /* watch_status */"},
    {-405, "mon_server_names_status", kInternal,
     "str_array /* server_names */ "
     "str_array /* server_info_strs */ "
     "str /* created_server */ "
     "str /* destroyed_server */"},
    {-406, "mon_subject_names_set_watch", kInternal, "bool /* watch_status */"},
    {-407, "mon_subject_names_status", kInternal,
     "str_array /* subject_names */ "
     "str /* created_subject */ "
     "str /* destroyed_subject */"},
    {-408, "mon_subject_subscribe_set_watch", kInternal,
     "str /* subject_name */ bool /* watch_status */"},
    {-409, "mon_subject_subscribe_status", kInternal,
     "str /* subject_name */ "
     "str_array /* subscribe_client_names */ "
     "str /* start_client */ "
     "str /* stop_client */"},
    {-410, "mon_client_subscribe_set_watch", kInternal,
     "str /* client_name */ bool /* watch_status */"},
    {-411, "mon_client_subscribe_status", kInternal,
     "str /* client_name */ "
     "str_array /* subcribe_subject_names */ "
     "str /* start_subject */ "
     "str /* stop_subject */"},
    {-412, "mon_client_time_set_watch", kInternal, "str /* client_name */ bool /* watch_status */"},
    {-413, "mon_client_time_status", kInternal,
     "str /* client_name */ "
     "real8 /* current_time */ "
     "str /* current_time_str */ "
     "real8 /* wall_time */ "
     "str /* wall_time_str */ "
     "real8 /* cpu_time */ "
     "int4 /* frame_count */"},
    {-414, "mon_client_buffer_set_watch", kInternal,
     "str /* client_name */ bool /* watch_status */"},
    {-415, "mon_client_buffer_status", kInternal,
     "str /* client_name */ "
     "int4 /* msg_queue_count */ "
     "int4 /* msg_queue_byte_count */ "
     "int4 /* read_buffer_count */ "
     "int4 /* write_buffer_count */"},
    {-486, "mon_client_congestion_set_watch", kInternal,
     "str /* client_name */ "
     "int4 /* high water threshold */ "
     "int4 /* low water threshold */ "
     "bool /* watch_status */"},
    {-487, "mon_client_congestion_status", kInternal,
     "int4 /* buffer size */ "
     "int4 /* threshold value */ "
     "str /* client_name */ "
     "bool /* whether was high water */"},
    {-416, "mon_client_msg_recv_set_watch", kInternal,
     "str /* client_name */ "
     "str /* msg_type_name */ "
     "bool /* watch_status */"},
    {-417, "mon_client_msg_recv_status", kInternal,
     "str /* client_name */ "
     "msg /* recv_msg */ "
     "bool /* insert_flag */ "
     "int4 /* queue_pos */ "
     "binary /* msg_id */ "
     "binary /* queue_msg_id_array */"},
    {-418, "mon_client_msg_send_set_watch", kInternal,
     "str /* client_name */ "
     "str /* msg_type_name */ "
     "bool /* watch_status */"},
    {-419, "mon_client_msg_send_status", kInternal, "str /* client_name */ msg /* send_msg */"},
    {-420, "mon_server_conn_set_watch", kInternal, "bool /* watch_status */"},
    {-421, "mon_server_conn_status", kInternal,
     "str_array /* server1_names */ "
     "str_array /* server2_names */ "
     "str_array /* conn_names */ "
     "int4_array /* weights */ "
     "str /* start_server1 */ "
     "str /* start_server2 */ "
     "str /* stop_server1 */ "
     "str /* stop_server2 */"},
    {-482, "mon_server_congestion_set_watch", kInternal,
     "str /* server name */ "
     "str /* connected process name */ "
     "int4 /* high water threshold */ "
     "int4 /* low water threshold */ "
     "bool /* watch_status */"},
    {-483, "mon_server_congestion_status", kInternal,
     "int4 /* buffer size */ "
     "int4 /* threshold value */ "
     "str /* server name */ "
     "str /* connected process name */ "
     "bool /* whether its high water */"},
    {-431, "mon_project_names_poll_call", kInternal, "/* empty */"},
    {-430, "mon_project_names_poll_result", kInternal, "str_array /* project_names */"},
    {-433, "mon_client_names_poll_call", kInternal, "/* empty */"},
    {-432, "mon_client_names_poll_result", kInternal,
     "str_array /* client_names */ "
     "str_array /* client_info_strs */ "
     "str_array /* server_names */"},
    {-473, "mon_client_names_num_poll_call", kInternal, "/* empty */"},
    {-472, "mon_client_names_num_poll_result", kInternal, "int4 /* num_clients */"},
    {-435, "mon_server_names_poll_call", kInternal, "/* empty */"},
    {-434, "mon_server_names_poll_result", kInternal,
     "str_array /* server_names */ "
     "str_array /* server_info_strs */"},
    {-437, "mon_subject_names_poll_call", kInternal, "/* empty */"},
    {-436, "mon_subject_names_poll_result", kInternal, "str_array /* subject_names */"},
    {-439, "mon_subject_subscribe_poll_call", kInternal, "str /* subject_name */"},
    {-438, "mon_subject_subscribe_poll_result", kInternal,
     "{ str /* subject_name */ "
     "str_array /* subscribe_client_names */ }"},
    {-441, "mon_client_subscribe_poll_call", kInternal, "str /* client_name */"},
    {-440, "mon_client_subscribe_poll_result", kInternal,
     "{ str /* client_name */ "
     "str_array /* subcribe_subject_names */ }"},
    {-475, "mon_client_subscribe_num_poll_call", kInternal, "str /* client_name */"},
    {-474, "mon_client_subscribe_num_poll_result", kInternal,
     "{ str_array /* client_names */ "
     "int4_array /* num_subjects_nums */ }"},
    {-443, "mon_client_general_poll_call", kNone, "str /* client_name */"},
    {-442, "mon_client_general_poll_result", kInternal,
     "str /* client_name */ "
     "str /* ident */ "
     "str /* node_name */ "
     "str /* user_name */ "
     "int4 /* pid */ "
     "str /* project */ "
     "str /* server_name */ "
     "str /* arch */ "
     "int4 /* current_sbrk */ "
     "int4 /* sbrk_delta_since_startup */ "
     "int2 /* int_format */ "
     "int2 /* real_format */ "
     "str /* logical_conn_name_to_server */ "
     "str_array /* subject_subscribe */"},
    {-481, "mon_client_info_poll_call", kNone, "str /* client_name */"},
    {-480, "mon_client_info_poll_result", kInternal,
     "str /* client_name */ "
     "str /* ident */ "
     "str /* node_name */ "
     "str /* user_name */ "
     "int4 /* pid */ "
     "str /* project */ "
     "str /* server_name */ "
     "str /* arch */ "
     "int4 /* current_sbrk */ "
     "int4 /* sbrk_delta_since_startup */ "
     "int2 /* int_format */ "
     "int2 /* real_format */ "
     "str /* logical_conn_name_to_server */ "
     "int4 /* number of subscribes */ "
     "real8 /* percent CPU utilization */"},
    {-445, "mon_client_time_poll_call", kInternal, "str /* client_name */"},
    {-444, "mon_client_time_poll_result", kInternal,
     "str /* client_name */ "
     "real8 /* current_time */ "
     "str /* current_time_str */ "
     "real8 /* wall_time */ "
     "str /* wall_time_str */ "
     "real8 /* cpu_time */ "
     "int4 /* frame_count */"},
    {-477, "mon_client_cpu_poll_call", kInternal, "str /* client_name */"},
    {-476, "mon_client_cpu_poll_result", kInternal,
     "str /* client_name */ real4 /* CPU utilization */"},
    {-447, "mon_client_buffer_poll_call", kInternal, "str /* client_name */"},
    {-446, "mon_client_buffer_poll_result", kInternal,
     "str /* client_name */ "
     "int4 /* msg_queue_count */ "
     "int4 /* msg_queue_byte_count */ "
     "int4 /* read_buffer_count */ "
     "int4 /* write_buffer_count */"},
    {-449, "mon_client_option_poll_call", kInternal, "str /* client_name */ str /* option_name */"},
    {-448, "mon_client_option_poll_result", kInternal,
     "str /* client_name */ "
     "{ str /* option_name */ "
     "int2 /* type */ "
     "str /* value_str */ "
     "bool /* required */ "
     "str_array /* legal_vals */ }"},
    {-453, "mon_client_cb_poll_call", kNone, "str /* client_name */"},
    {-452, "mon_client_cb_poll_result", kInternal,
     "str /* client_name */ "
     "int4 /* num_global_read_cb */ "
     "int4 /* num_global_write_cb */ "
     "int4 /* num_global_process_cb */ "
     "int4 /* num_global_queue_cb */ "
     "int4 /* num_default_cb */ "
     "int4 /* num_error_cb */ "
     "int4 /* num_server_create_cb */ "
     "int4 /* num_server_destroy_cb */"},
    {-451, "mon_client_msg_type_poll_call", kInternal,
     "str /* client_name */ str /* msg_type_name */"},
    {-450, "mon_client_msg_type_poll_result", kInternal,
     "str /* client_name */ "
     "{ str /* msg_type_name */ "
     "int4 /* num */ "
     "str /* grammar */ "
     "bool /* priority_known */ "
     "int2 /* priority */ "
     "int4 /* delivery_mode */ "
     "int4 /* user_prop */ "
     "int4 /* num_read_cb */ "
     "int4 /* num_write_cb */ "
     "int4 /* num_process_cb */ "
     "int4 /* num_queue_cb */ "
     "int4 /* total_msg_send */ "
     "int4 /* total_msg_recv */ "
     "int4 /* total_byte_send */ "
     "int4 /* total_byte_recv */ }"},
    {-455, "mon_client_msg_traffic_poll_call", kInternal, "str /* client_name */"},
    {-454, "mon_client_msg_traffic_poll_result", kInternal,
     "str /* client_name */ "
     "int4 /* total_msg_send */ "
     "int4 /* total_msg_recv */ "
     "int4 /* total_byte_send */ "
     "int4 /* total_byte_recv */"},
    {-457, "mon_client_subject_poll_call", kInternal,
     "str /* client_name */ str /* subject_name */"},
    {-456, "mon_client_subject_poll_result", kInternal,
     "str /* client_name */ "
     "{ str /* subject_name */ "
     "int4 /* total_msg_send */ "
     "int4 /* total_msg_recv */ "
     "int4 /* total_byte_send */ "
     "int4 /* total_byte_recv */ }"},
    {-459, "mon_server_general_poll_call", kInternal, "str /* server_name */"},
    {-458, "mon_server_general_poll_result", kInternal,
     "str /* server_name */ "
     "str /* ident */ "
     "str /* node_name */ "
     "str /* user_name */ "
     "int4 /* pid */ "
     "str /* arch */ "
     "int4 /* current_sbrk */ "
     "int4 /* sbrk_delta_since_startup */ "
     "int2 /* int_format */ "
     "int2 /* real_format */ "
     "str /* cmd_file_name */ "
     "bool /* no_daemon_flag */ "
     "bool /* cmd_mode_flag */ "
     "str_array /* direct_client_names */ "
     "str_array /* direct_server_names */ "
     "str_array /* server_subscribes */ "
     "str_array /* client_subscribes */"},
    {-461, "mon_server_time_poll_call", kInternal, "str /* server_name */"},
    {-460, "mon_server_time_poll_result", kInternal,
     "str /* server_name */ "
     "real8 /* wall_time */ "
     "str /* wall_time_str */ "
     "real8 /* cpu_time */"},
    {-479, "mon_server_cpu_poll_call", kInternal, "str /* server_name */"},
    {-478, "mon_server_cpu_poll_result", kInternal,
     "str /* server_name */ real4 /* CPU utilization */"},
    {-463, "mon_server_buffer_poll_call", kInternal,
     "str /* server_name */ str /* connected_process_name */"},
    {-462, "mon_server_buffer_poll_result", kInternal,
     "str /* server_name */ "
     "{ str /* connected_process_name */ "
     "int4 /* msg_queue_count */ "
     "int4 /* msg_queue_byte_count */ "
     "int4 /* read_buffer_count */ "
     "int4 /* write_buffer_count */ }"},
    {-465, "mon_server_option_poll_call", kInternal, "str /* server_name */ str /* option_name */"},
    {-464, "mon_server_option_poll_result", kInternal,
     "str /* server_name */ "
     "{ str /* option_name */ "
     "int2 /* type */ "
     "str /* value_str */ "
     "bool /* required */ "
     "str_array /* legal_vals */ }"},
    {-467, "mon_server_conn_poll_call", kInternal, "/* empty */"},
    {-466, "mon_server_conn_poll_result", kInternal,
     "str_array /* server1_names */ "
     "str_array /* server2_names */ "
     "str_array /* conn_names */ "
     "int4_array /* weights */"},
    {-469, "mon_server_route_poll_call", kInternal,
     "str /* orig_server_name */ str /* dest_server_name */"},
    {-468, "mon_server_route_poll_result", kInternal,
     "str /* orig_server_name */ "
     "{ str /* dest_server_name */ "
     "str_array /* connected_server_names */ "
     "int4 /* distance */ "
     "str_array /* route_to_server */ }"},
    {-471, "mon_server_msg_traffic_poll_call", kInternal,
     "str /* server_name */ str /* connected_process_name */"},
    {-470, "mon_server_msg_traffic_poll_result", kInternal,
     "str /* server_name */ "
     "{ str /* connected_process_name */ "
     "int4 /* total_msg_send */ "
     "int4 /* total_msg_recv */ "
     "int4 /* total_byte_send */ "
     "int4 /* total_byte_recv */ }"},
    {-489, "mon_client_extension_poll_call", kInternal, "verbose"},
    {-488, "mon_client_extension_poll_result", kInternal, "verbose"},
    {-11700, "admin_set_outbound_rate_params", kInternal,
     "str /* connection */ "
     "int4 /* token rate */ "
     "int4 /* max tokens */ "
     "real8 /* burst interval */"},
    {-519, "_key_press_event", kInternal,
     "bool str str str int4 int4 int4 int4 int4 str bool { id }"},
    {-520, "_key_release_event", kInternal,
     "bool str str str int4 int4 int4 int4 int4 str bool { id }"},
    {-500, "_button_press_event", kInternal,
     "bool str str str int4 int4 int4 int4 int4 int4 bool { id }"},
    {-501, "_button_release_event", kInternal,
     "bool str str str int4 int4 int4 int4 int4 int4 bool { id }"},
    {-525, "_pointer_motion_event", kInternal,
     "bool str str str int4 int4 int4 int4 int4 char bool { id }"},
    {-512, "_expose_event", kInternal, "bool str int4 int4 int4 int4 int4"},
    {-510, "_enter_notify_event", kInternal,
     "bool "
     "str "
     "str "
     "str "
     "int4 "
     "int4 "
     "int4 "
     "int4 "
     "int4 "
     "int4 "
     "int4 "
     "bool "
     "bool "
     "{ id }"},
    {-511, "_leave_notify_event", kInternal,
     "bool "
     "str "
     "str "
     "str "
     "int4 "
     "int4 "
     "int4 "
     "int4 "
     "int4 "
     "int4 "
     "int4 "
     "bool "
     "bool "
     "{ id }"},
    {-513, "_focus_in_event", kInternal, "bool str int4 int4"},
    {-514, "_focus_out_event", kInternal, "bool str int4 int4"},
    {-521, "_map_notify_event", kInternal, "bool str str bool"},
    {-522, "_unmap_notify_event", kInternal, "bool str str bool"},
    {-506, "_configure_notify_event", kInternal, "bool str str int4 int4 int4 int4 int4 str bool"},
    {-527, "_reparent_notify_event", kInternal, "bool str str str int4 int4 bool"},
    {-504, "_client_message_event", kInternal, "bool str int4 int4 int4 int4 int4 int4 int4"},
    {-509, "_destroy_notify_event", kInternal, "bool str str"},
    {-600, "pb_start", kInternal, "id str"},
    {-601, "pb_end_data", kInternal, "id str"},
    {-602, "pb_warning", kInternal, "id str"},
    {-603, "pb_range", kInternal, "id str real8 real8"},
    {-604, "pb_error", kInternal, "id str"},
    {-605, "pb_eof", kInternal, "id str"},
    {-606, "pb_bad_cursor", kInternal, "id str"},
    {-607, "pb_close_cursor", kInternal, "id str"},
    {-620, "_arc_pb_active", kInternal, "str /* filename */ real8 /* time */"},
    {-621, "_arc_pb_req_grant", kInternal, "str /* filename */"},
    {-622, "_arc_pb_done", kInternal, "/* empty */"},
    {-623, "_arc_pb_subject_create", kInternal, "/* empty */"},
    {-624, "_arc_pb_var_create", kInternal, "/* empty */"},
    {-625, "_arc_pb_backup", kInternal, "/* empty */"},
    {-626, "_arc_pb_flush", kInternal, "/* empty */"},
    {-900, "encrypt_message", kInternal,
     "int4 /* actual mt num */ binary /* actual encrypted msg */"},
    {-60, "rule_create", kInternal,
     "str "
     "str "
     "str "
     "real8 "
     "real8 "
     "real8 "
     "int4 "
     "int4 "
     "int4 "
     "str "
     "str "
     "str "
     "str"},
    {-61, "rule_destroy", kInternal, "str"},
    {-801, "properties", kInternal, "verbose"},
    {-910, "jms_stream", kData, "verbose"},
    {-911, "jms_map", kData, "verbose"},
    {-912, "jms_text", kData, "str"},
    {-913, "jms_object", kData, "binary"},
    {-914, "jms_bytes", kData, "binary"},
    {-20000, "pss_subject_set_durable_subscribe", kInternal,
     "int4 /* version number */ "
     "id /* client id */ "
     "str /* session id */ "
     "str /* jms name */ "
     "str /* subject */ "
     "str /* subscriber destination */ "
     "int4 /* subscribe_flag */ "
     "bool /* load balancing on/off */"},
    {-20001, "pss_subject_set_durable_subscribe_ack", kInternal,
     "int4 /* version number */ "
     "str /* client id */ "
     "str /* session id */ "
     "int4 /* rc: 1 = success, 0 = failure */ "
     "str /* jms name */ "
     "str /* subject */ "
     "int4 /* errno enum */"},
    {-20002, "pss_durable_subscribe_message", kInternal,
     "int4 /* version number */ "
     "str /* jms name */ "
     "str /* session id */ "
     "int4 /* message sequence number */ "
     "int4 /* resend flag */ "
     "int4 /* number of messages appended */ "
     "msg /* message to be sent to client */"},
    {-20003, "pss_durable_subscribe_message_ack", kInternal,
     "int4 /* version number */ "
     "id /* client id */ "
     "str /* session id */ "
     "int4 /* rc: 1 = success, 0 = failure */ "
     "str /* jms name */ "
     "str /* subject */ "
     "int4 /* message sequence number */"},
    {-20100, "pss_begin_client_session", kInternal,
     "int4 /* version number */ "
     "id /* client id */ "
     "str /* session id */ "
     "int4 /* acknowledge flag */ "
     "int4 /* transaction flag */"},
    {-20101, "pss_begin_client_session_ack", kInternal,
     "int4 /* version number */ "
     "str /* client id */ "
     "str /* session id */ "
     "int4 /* rc 1 = success 0 = failure */ "
     "str /* pss special subject to send to */ "
     "int4_array /* PSS session id for this client */"},
    {-20102, "pss_suspend_client_session", kInternal,
     "int4 /* version number */ "
     "id /* client id */ "
     "str /* session id */ "
     "int4_array /* PSS session id for this client */"},
    {-20103, "pss_resume_client_session", kInternal,
     "int4 /* version number */ "
     "id /* client id */ "
     "str /* session id */ "
     "int4_array /* PSS session id for this client */"},
    {-20104, "pss_resume_client_session_ack", kInternal,
     "int4 /* version number */ "
     "id /* client id */ "
     "str /* session id */ "
     "int4 /* rc 1 = success 0 = failure */ "
     "int4_array /* PSS session id for this client */"},
    {-20105, "pss_terminate_client_session", kInternal,
     "int4 /* version number */ "
     "id /* client id */ "
     "str /* session id */ "
     "int4_array /* PSS session id for this client */"},
    {-20200, "pss_discover_primary_pss", kInternal,
     "int4 /* version number */ id /* unique subject id */"},
    {-20201, "pss_discover_primary_pss_ack", kInternal,
     "int4 /* version number */ "
     "id /* unique subject id */ "
     "str /* connection information */ "
     "str /* primary pss str/subject */"},
    {-20300, "pss_publish_persistent", kInternal,
     "int4 /* version number */ "
     "str /* client id */ "
     "str /* session id */ "
     "int4 /* message sequence number */ "
     "msg /* message to be published */"},
    {-20301, "pss_publish_persistent_ack", kInternal,
     "int4 /* version number */ "
     "str /* client id */ "
     "str /* session id */ "
     "int4 /* rc 1 = success 0 = failure */ "
     "int4 /* message sequence number */ "
     "str /* subject published to */"},
    {-20400, "pss_recover_messages", kInternal,
     "int4 /* version number */ "
     "id /* client id */ "
     "str /* session id */ "
     "str /* jms name */ "
     "str /* subject */"},
    {-20401, "pss_recover_messages_ack", kInternal,
     "int4 /* version number */ "
     "id /* client id */ "
     "str /* session id */ "
     "int4 /* rc 1 = success 0 = failure */ "
     "str /* jms name */ "
     "str /* subject */"},
    {-20106, "pss_commit_client_session", kInternal,
     "int4 /* version number */ "
     "str /* clientid */ "
     "str /* session id */ "
     "str_array /* list of jmsnames for commit */ "
     "str_array /* list of DS subs for commit */ "
     "int4_array /* list of ackcnts for DS subs */ "
     "int4 /* number of messages */ "
     "msg /* first of n messages */"},
    {-20107, "pss_commit_client_session_ack", kInternal,
     "int4 /* version number */ "
     "id /* client id */ "
     "str /* session id */ "
     "int4 /* rc 1 = success 0 = failure */"},
};

} // namespace

// Hands out the whole table by pointer and writes its length through count. The length is the
// array's byte size divided by the size of one row, so if a row takes 32 bytes, ten rows give 320
// / 32 = 10, and adding or removing a row needs no other edit here. The write is unconditional, so
// count must point to a valid X_INT4. Nothing is allocated or locked: the rows are constexpr,
// fixed at compile time, and can be read from several threads and during the start-up of other
// static objects.
const BuiltinType *BuiltinTypes(X_INT4 *count) noexcept {
    *count = static_cast<X_INT4>(sizeof kRows / sizeof kRows[0]);
    // The array decays to a pointer to its first row and loses its size, which is why the length
    // travels separately. No sentinel row ends the table, so a caller has to stop at index *count
    // - 1, which is pss_commit_client_session_ack. The storage is static: the pointer and the
    // strings it leads to stay valid for the whole run, and the caller must not free them. Rows
    // are not sorted by number (-2 is followed by -81, then -80), so finding one by num takes a
    // linear scan or a separate index, not a binary search.
    return kRows;
}

} // namespace plex::msg

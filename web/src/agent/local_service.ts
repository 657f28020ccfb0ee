export const LOCAL_SERVICE_ORIGIN = "http://127.0.0.1:17842";

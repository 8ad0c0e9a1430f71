// The application's identity as the page shows it.
export const PRODUCT_NAME = "Tabulo";
export const APP_VERSION = "0.1.0";

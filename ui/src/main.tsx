import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { createStore } from "./logic/store";
import { windowNative } from "./native";
import "./styles.css";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App ctx={{ store: createStore(), native: windowNative() }} />
  </StrictMode>,
);

import { createRoot } from "react-dom/client";
import "../kit/styles.css";
import { genericFontsOnly } from "../kit/keys";
import { ErrorBoundary } from "./ErrorBoundary";
import "./views";
import { rootViewFor } from "./routes";

const Root = rootViewFor(window.location.search);
if (genericFontsOnly()) document.documentElement.classList.add("generic-fonts");

createRoot(document.getElementById("root")!).render(
  <ErrorBoundary>
    <Root />
  </ErrorBoundary>,
);

import { createRoot } from "react-dom/client";
import "../kit/styles.css";
import { ErrorBoundary } from "./ErrorBoundary";
import "./views";
import { rootViewFor } from "./routes";

const Root = rootViewFor(window.location.search);

createRoot(document.getElementById("root")!).render(
  <ErrorBoundary>
    <Root />
  </ErrorBoundary>,
);

import { Component, type ErrorInfo, type ReactNode } from "react";
import { fatalTextOf } from "./boot";

interface State {
  error: unknown;
  failed: boolean;
}

// A render failure anywhere in the page replaces the whole window until it is reloaded.
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(error, info.componentStack);
  }

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="error-view">
        <h1>Something went wrong</h1>
        <pre>{fatalTextOf(this.state.error)}</pre>
        <button type="button" className="btn" onClick={() => window.location.reload()}>
          Reload
        </button>
      </div>
    );
  }
}
